// What every window test starts from: a temporary working directory (the monitor's files and
// the library's parameter files live there), frames of the fake scales, and a few looks into
// the window by object name.
#pragma once

#include <QAccessible>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <fstream>
#include <iterator>
#include <string>

#include "dalvex/Dalvex.h"
#include "main_window.h"

namespace kestrom::testing {

inline constexpr char kStx = 0x02, kEtx = 0x03, kEnq = 0x05, kAck = 0x06;

// A continuous-mode frame: decimal code, status byte B, six weight and six tare characters.
inline std::string QmtFrame(char code, char statusB, const char* weight, const char* tare) {
    return std::string(1, kStx) + code + statusB + ' ' + weight + tare + '\r';
}

// A HW scale: answers ENQ with net 1,234, unit price 12,50, total 15,42; takes price frames
// with ACK and notes their digits in `prices`, each followed by ';'.
inline std::string HwAnswer(std::string& pending, std::string& prices) {
    std::string reply;
    while (!pending.empty()) {
        if (pending[0] == kEnq) {
            reply += std::string(1, kStx) + " 1.234 001250 001542" + kEtx;
            pending.erase(0, 1);
        } else if (pending[0] == kStx) {
            if (pending.size() < 8) break;
            prices += pending.substr(1, 6) + ";";
            reply += kAck;
            pending.erase(0, 8);
        } else {
            pending.erase(0, 1);
        }
    }
    return reply;
}

inline std::string LastError() {
    char text[101] = {};
    ObtemMsgErro(text);
    return text;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

template <typename T>
T* Child(const MainWindow& window, const char* name) {
    T* child = window.findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr) qFatal("the window has no %s", name);
    return child;
}

inline QString Text(const MainWindow& window, const char* label) {
    return Child<QLabel>(window, label)->text();
}

inline QString StatusText(const MainWindow& window) { return Text(window, "stbStatusPanel"); }

// What a screen reader reads for a widget.
inline QString AccessibleName(QObject* object) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
    return face == nullptr ? QString() : face->text(QAccessible::Name);
}

}  // namespace kestrom::testing
