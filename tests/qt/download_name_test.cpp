// The names downloads are saved under: one plain component, shown as it is, that every
// file system takes.
#include <gtest/gtest.h>

#include "download_name.h"

namespace {

// Either kind of slash separates components and only the last is kept. Escape sequences go whole,
// or "red.txt" would come out as "[31mred[0m.txt". Dots and spaces are stripped in mixed runs at
// the end, reserved device names get an underscore even before an extension, and a name with
// nothing left becomes "download".
TEST(DownloadNameTest, SuggestedNamesAreCleaned) {
    struct Case {
        const char* suggested;
        const char* name;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"dir\\inner\\x.txt", "x.txt"},
        {"a\r\nb\tc.txt", "abc.txt"},
        {"\x1b[31mred\x1b[0m.txt", "red.txt"},
        {"invoice\u202Efdp.exe", "invoicefdp.exe"},  // right-to-left override
        {"x\u2066y\u2069.txt", "xy.txt"},
        {"...hidden", "hidden"},
        {"  spaced . . ", "spaced"},
        {"trailing.txt...", "trailing.txt"},
        {"a:b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h"},
        {"CON", "_CON"},
        {"com1.txt", "_com1.txt"},
        {"console.txt", "console.txt"},
        {"", "download"},
        {"..", "download"},
        {"\x01\x02", "download"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(download_name::clean(QString::fromUtf8(c.suggested)).toStdString(), c.name)
            << c.suggested;
    }
}

TEST(DownloadNameTest, LongNamesAreCutKeepingTheExtension) {
    // The stems use 1, 2 and 4 bytes per character in UTF-8, which makes 300, 300 and 320 bytes.
    for (const QString& stem : {QString(300, QLatin1Char('a')), QString(150, QChar(0x00e9)),
                                QString::fromUtf8("\xf0\x9f\x98\x80").repeated(80)}) {
        QString name = download_name::clean(stem + QStringLiteral(".tar"));
        EXPECT_LE(name.toUtf8().size(), download_name::kMaxBytes);
        // A cut on a character boundary gives up at most 3 bytes, since the widest character takes
        // 4.
        EXPECT_GT(name.toUtf8().size(), download_name::kMaxBytes - 4);
        EXPECT_TRUE(name.endsWith(QStringLiteral(".tar"))) << name.toStdString();
        EXPECT_TRUE(stem.startsWith(name.left(name.size() - 4)));  // whole characters only
        // The number adds 5 bytes to a name already near the bound, so numbered has to cut the
        // stem again.
        QString numbered = download_name::numbered(name, 12);
        EXPECT_LE(numbered.toUtf8().size(), download_name::kMaxBytes);
        EXPECT_TRUE(numbered.endsWith(QStringLiteral(" (12).tar"))) << numbered.toStdString();
    }
    EXPECT_EQ(download_name::numbered(QStringLiteral("data.bin"), 2).toStdString(), "data (2).bin");
    EXPECT_EQ(download_name::numbered(QStringLiteral("README"), 3).toStdString(), "README (3)");
}

}  // namespace
