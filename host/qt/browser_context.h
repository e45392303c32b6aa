// A browser context: one profile (off the record, or kept in a storage folder) whose pages get the
// context's start-up script and the page bridge, which serves the pages given as text and at most
// one folder, which knows whom its pages trust, and which trusts at most one extra certificate.
#pragma once

#include <QtCore/QString>
#include <QtNetwork/QSslCertificate>
#include <functional>
#include <memory>
#include <optional>

class ContextScheme;
class HostRequest;
class OriginPolicy;
class PageStore;
class ServedFolder;
class StorageFolder;
class QWebEngineProfile;
class QWebEngineCertificateError;

class BrowserContext {
  public:
    // `pemCert` empty: no extra certificate. False from valid() when it does not parse.
    // `userAgent` empty: the engine's own. `storage` null: off the record, nothing reaches
    // the disk; else the profile keeps its store there, and holds the folder's lock.
    BrowserContext(int number, const QString& boilerplateJs, const QByteArray& pemCert,
                   const QString& userAgent, std::unique_ptr<StorageFolder> storage = nullptr);
    ~BrowserContext();
    BrowserContext(const BrowserContext&) = delete;
    BrowserContext& operator=(const BrowserContext&) = delete;

    bool valid() const { return valid_; }
    int number() const { return number_; }
    QWebEngineProfile* profile() const { return profile_.get(); }
    // The token of the bridge's own messages in this context's pages.
    const QString& secret() const { return secret_; }
    PageStore& pages() const { return *pages_; }
    ServedFolder& folder() const { return *folder_; }
    OriginPolicy& origins() const { return *origins_; }
    // Whether `origin` is one of the program's own documents (its pages given as text, its
    // served folder), the only ones besides the program itself that reach the host's scheme.
    bool ownOrigin(const QString& origin) const;

    // Whether a certificate error is overridden: only when the server's own certificate
    // is the trusted one and the error is one a self-signed certificate causes.
    bool trusts(const QWebEngineCertificateError& error) const;

  private:
    int number_;
    bool valid_ = true;
    QString secret_;
    // Declared before the profile, so that the lock is let go only after the profile ends.
    std::unique_ptr<StorageFolder> storage_;
    std::unique_ptr<QWebEngineProfile> profile_;
    std::unique_ptr<PageStore> pages_;
    std::unique_ptr<ServedFolder> folder_;
    std::unique_ptr<OriginPolicy> origins_;
    std::unique_ptr<ContextScheme> scheme_;
    std::optional<QSslCertificate> trusted_;
};

// Finds a context by number; null when there is none.
using ContextLookup = std::function<BrowserContext*(int number)>;

// The context a host request names in its member "ctx"; null (and the request's error set)
// when the member is missing or names no context.
BrowserContext* requestedContext(HostRequest& request, const ContextLookup& find);
