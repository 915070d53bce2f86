// A fresh temporary directory made the process's working directory for the object's
// lifetime (the library finds its COMn entries and parameter files there). The earlier
// working directory is restored and the directory removed on destruction.
#pragma once

#include <string>

namespace dalvex::testing {

class TempWorkDir {
  public:
    TempWorkDir();
    ~TempWorkDir();
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;

    const std::string& Path() const { return path_; }

  private:
    std::string previous_;
    std::string path_;
};

}  // namespace dalvex::testing
