// LocalPars and kestr.txt byte for byte: reading the options, replacing the settings whole,
// appending records after whatever the export file held.
#include "local_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QtTest>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_dir.h"

using namespace kestrom;
using dalvex::testing::TempWorkDir;

namespace {

// Binary mode keeps "\r\n" and "\n" as given. Existing content is truncated, and the temporary
// stream closes at the end of the statement, so the bytes are in the file before the caller goes
// on.
void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, so comparing with the expected bytes also
// catches a file that was not created.
std::string Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Counts the direct entries of a directory, hidden ones and subdirectories included, so a leftover
// temporary file shows up whatever its name.
std::size_t EntriesIn(const std::string& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                  std::filesystem::directory_iterator()));
}

}  // namespace

// The tests that touch files first create a TempWorkDir and then use relative names, which resolve
// inside that directory. Each test or data row gets its own, so no file carries over to the next.
class LocalFilesTest : public QObject {
    Q_OBJECT

  private slots:
    void loadsOptions_data() {
        QTest::addColumn<QByteArray>("bytes");  // "-": no file at all
        QTest::addColumn<bool>("startReading");
        QTest::addColumn<bool>("writeExport");
        QTest::newRow("missing") << QByteArray("-") << false << false;
        QTest::newRow("empty") << QByteArray("") << false << false;
        QTest::newRow("both on") << QByteArray("1\r\n1\r\n") << true << true;
        QTest::newRow("first on") << QByteArray("1\r\n0\r\n") << true << false;
        // A line switches its option on when it is exactly "1"; even a trailing blank makes it
        // something else.
        QTest::newRow("blank after 1 is off") << QByteArray("1 \r\n1\r\n") << false << true;
        // The last line needs no line end, and an absent second line counts as off.
        QTest::newRow("one short line") << QByteArray("1") << true << false;
        QTest::newRow("line feeds only") << QByteArray("0\n1\n") << false << true;
        QTest::newRow("other text") << QByteArray("sim\r\n2\r\n") << false << false;
        // An empty line still counts as the first line, so the "1" belongs to the export option.
        QTest::newRow("empty first line") << QByteArray("\r\n1\r\n") << false << true;
    }
    void loadsOptions() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, startReading);
        QFETCH(bool, writeExport);
        TempWorkDir dir;
        // The "-" row writes nothing, which keeps an absent file apart from an empty one; both
        // must give two options that are off.
        if (bytes != "-") Write(kSettingsFileName, bytes.toStdString());
        const LocalSettings settings = LoadLocalSettings(kSettingsFileName);
        QCOMPARE(settings.startReading, startReading);
        QCOMPARE(settings.writeExport, writeExport);
    }

    void writesBothLinesWhole() {
        TempWorkDir dir;
        // The order of the lines is the file's format: reading at start first, export second, just
        // as loadsOptions expects them.
        QCOMPARE(SettingsFileText({true, false}), std::string("1\r\n0\r\n"));
        QCOMPARE(SettingsFileText({false, true}), std::string("0\r\n1\r\n"));
        // The old text is longer than the new one, so writing over it without dropping the rest
        // would leave a tail behind.
        Write(kSettingsFileName, "1\r\n1\r\nsomething longer that must go\r\n");
        QVERIFY(ReplaceFileAtomically(kSettingsFileName, SettingsFileText({false, false})));
        QCOMPARE(Read(kSettingsFileName), std::string("0\r\n0\r\n"));
        QCOMPARE(EntriesIn("."), std::size_t{1});  // no temporary file left behind
    }

    void aFailedReplaceKeepsTheOldFile() {
        TempWorkDir dir;
        // A directory in the way of the new file: the rename is refused.
        std::filesystem::create_directory("sub");
        std::filesystem::create_directory("sub/LocalPars");
        // With an entry inside, the directory can be neither overwritten by a rename nor removed
        // as an empty one.
        Write("sub/LocalPars/x", "");
        QVERIFY(!ReplaceFileAtomically("sub/LocalPars", "1\r\n0\r\n"));
        // The one entry is the LocalPars directory itself; a failed attempt must clean up its
        // temporary file too.
        QCOMPARE(EntriesIn("sub"), std::size_t{1});
        // A directory that does not exist.
        QVERIFY(!ReplaceFileAtomically("missing/LocalPars", "1\r\n0\r\n"));
    }

    void formatsRecords() {
        // The texts go in as already formatted, so a decimal comma stays; the semicolon is what
        // parts the fields.
        QCOMPARE(ExportRecord(2, {"1,500", "0,000", "1,500", "-99999"}),
                 std::string("2;1,500;0,000;1,500;-99999\r\n"));
        // Empty fields keep their separators, so a record without a reading still has five
        // columns.
        QCOMPARE(ExportRecord(0, {"", "", "", ""}), std::string("0;;;;\r\n"));
        QCOMPARE(ExportRecord(-1, {"", "", "", ""}), std::string("-1;;;;\r\n"));
        // Longer than eight characters: written whole.
        QCOMPARE(ExportRecord(1, {"123456789,00", "0,00", "123456789,00", "1234567890"}),
                 std::string("1;123456789,00;0,00;123456789,00;1234567890\r\n"));
    }

    void appendsAfterWhatTheFileHeld() {
        TempWorkDir dir;
        // Without a final line end the first record joins straight on to the old text: appending
        // neither inspects nor repairs what is there.
        Write(kExportFileName, "earlier content without end");
        QVERIFY(AppendToFile(kExportFileName, "2;1;2;3;4\r\n"));
        QVERIFY(AppendToFile(kExportFileName, "1;;;;\r\n"));
        QCOMPARE(Read(kExportFileName),
                 std::string("earlier content without end2;1;2;3;4\r\n1;;;;\r\n"));
        std::filesystem::remove(kExportFileName);
        QVERIFY(AppendToFile(kExportFileName, "0;;;;\r\n"));  // created when missing
        QCOMPARE(Read(kExportFileName), std::string("0;;;;\r\n"));
    }

    void reportsAppendFailures() {
        TempWorkDir dir;
        std::filesystem::create_directory("a directory");
        QVERIFY(!AppendToFile("a directory", "0;;;;\r\n"));  // cannot be opened
        // /dev/full can be opened, but writes to it fail for lack of space. A short record may sit
        // in a buffer until flush or close, so the result has to be judged after that point.
        symlink("/dev/full", "full");
        QVERIFY(!AppendToFile("full", "0;;;;\r\n"));  // opened, the write fails
        if (geteuid() != 0) {                         // permissions do not stop root
            Write("read-only", "x");
            chmod("read-only", 0444);
            QVERIFY(!AppendToFile("read-only", "0;;;;\r\n"));
            // The refused append must leave the old content as it was.
            QCOMPARE(Read("read-only"), std::string("x"));
        }
    }
};

// Files and strings need no application object, so the plain runner is enough.
QTEST_APPLESS_MAIN(LocalFilesTest)
#include "local_files_test.moc"
