// The storage folders of persistent contexts, without a display or an engine: where a name
// or a path leads, what is refused, and that a folder serves one user at a time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtCore/QDir>
#include <QtCore/QJsonDocument>
#include <QtCore/QTemporaryDir>
#include <cstdlib>

#include "storage_folder.h"

namespace {

class StorageFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(data_.isValid());
        setenv("XDG_DATA_HOME", data_.path().toLocal8Bit().constData(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_DATA_HOME");
        setenv("HOME", home_.constData(), 1);
    }

    QTemporaryDir data_;
    const QByteArray home_ = qgetenv("HOME");
};

TEST_F(StorageFolderTest, ANameIsAFolderOfTheUsersDataFolderAndAPathIsItself) {
    QString error;
    auto named = StorageFolder::open(QStringLiteral("notes"), error);
    ASSERT_NE(named, nullptr) << error.toStdString();
    EXPECT_EQ(named->path(), data_.path() + QStringLiteral("/vynwebview/notes"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(named->path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    auto byPath = StorageFolder::open(data_.path() + QStringLiteral("/elsewhere/../store/"), error);
    ASSERT_NE(byPath, nullptr) << error.toStdString();
    EXPECT_EQ(byPath->path(), data_.path() + QStringLiteral("/store"));

    // A relative XDG_DATA_HOME is not one: the default folder under the home is taken.
    setenv("XDG_DATA_HOME", "relative/data", 1);
    const QString home = data_.path() + QStringLiteral("/home");
    setenv("HOME", home.toLocal8Bit().constData(), 1);
    auto fallback = StorageFolder::open(QStringLiteral("notes"), error);
    ASSERT_NE(fallback, nullptr) << error.toStdString();
    EXPECT_EQ(fallback->path(), home + QStringLiteral("/.local/share/vynwebview/notes"));
}

TEST_F(StorageFolderTest, TextsThatAreNeitherPlainNamesNorAbsolutePathsAreRefused) {
    for (const char* text : {"", ".", "..", "a/b", "../up", "./here"}) {
        QString error;
        EXPECT_EQ(StorageFolder::open(QString::fromLatin1(text), error), nullptr) << text;
        EXPECT_TRUE(error.contains(QStringLiteral("neither a name"))) << error.toStdString();
    }
}

TEST_F(StorageFolderTest, AFolderServesOneUserAtATime) {
    QString error;
    auto first = StorageFolder::open(QStringLiteral("shared"), error);
    ASSERT_NE(first, nullptr) << error.toStdString();
    EXPECT_EQ(StorageFolder::open(QStringLiteral("shared"), error), nullptr);
    EXPECT_TRUE(error.contains(QStringLiteral("is in use by another program")))
        << error.toStdString();
    first.reset();
    EXPECT_NE(StorageFolder::open(QStringLiteral("shared"), error), nullptr) << error.toStdString();
}

TEST_F(StorageFolderTest, TheRequestHoldsTheFolderForTheNextContext) {
    HostRequests requests;
    NextContextStorage next;
    next.addRequests(requests);
    int code = 0;
    std::string text;
    auto ask = [&](const char* request) {
        requests.handle(request, [&](int c, const std::string& t) {
            code = c;
            text = t;
        });
    };
    ask(R"({"op": "next_context"})");
    EXPECT_EQ(code, -2);
    EXPECT_EQ(text, "next_context: member \"storage\" is missing");
    ask(R"({"op": "next_context", "storage": "app"})");
    ASSERT_EQ(code, 0) << text;
    const QString path = data_.path() + QStringLiteral("/vynwebview/app");
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(text))["storage"].toString(), path);
    // Asked again before a context took it: the earlier hold is let go, no conflict.
    ask(R"({"op": "next_context", "storage": "app"})");
    EXPECT_EQ(code, 0) << text;
    auto taken = next.take();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(next.take(), nullptr);
    ask(R"({"op": "next_context", "storage": "app"})");
    EXPECT_EQ(code, -2);
    EXPECT_NE(text.find("is in use"), std::string::npos) << text;
}

}  // namespace
