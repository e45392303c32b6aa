// A folder of the program's own files served through the host's scheme, with no port: the
// folder of context N has the origin vyn://app-N, a secure context like the host's own
// pages. Files are opened when the engine asks for them and read as it reads them; nothing
// outside the folder is ever served.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtWebEngineCore/QWebEngineUrlSchemeHandler>

#include "browser_context.h"

class HostRequests;
class PageStore;

class ServedFolder {
  public:
    explicit ServedFolder(int context);

    // The host part of the folder's URLs ("app-N") and its origin ("vyn://app-N").
    const QString& host() const { return host_; }
    QString origin() const;
    bool serving() const { return !root_.isEmpty(); }

    // Serves the directory `root` (an absolute path) from now on, in place of an earlier
    // one; false with `error` set when it is not a directory.
    bool setRoot(const QString& root, QString& error);

    // Answers one request for a URL of this folder.
    void serve(QWebEngineUrlRequestJob* job) const;
    // The size of the HTML document that `url` names in this folder; -1 for any other URL
    // (another host, a refused path, a missing file, another kind of file).
    qint64 documentSize(const QUrl& url) const;

  private:
    int context_;
    QString host_;
    QByteArray root_;  // canonical, without a trailing slash
};

// The media type of a file, from its name's extension.
QByteArray mediaTypeOf(const QByteArray& path);

// The script every document of a context gets, by which fetch() reaches the host's scheme.
QString folderFetchSource();

// The context's handler of the host's scheme: its served folder's host goes to the
// folder, every other URL to the pages given as text.
class ContextScheme : public QWebEngineUrlSchemeHandler {
  public:
    ContextScheme(PageStore& pages, const ServedFolder& folder) : pages_(pages), folder_(folder) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override;
    // The origins of the program's own documents: its pages given as text and its folder.
    bool ownOrigin(const QString& origin) const;

  private:
    PageStore& pages_;
    const ServedFolder& folder_;
};

// The op "serve" {"ctx", "root"}, answered with {"origin"}.
void addFolderOps(HostRequests& requests, const ContextLookup& find);
