// A browser context: one off-the-record profile whose pages get the context's start-up
// script and the page bridge, which serves the pages given as text, and which trusts at
// most one extra certificate.
#pragma once

#include <QtCore/QString>
#include <QtNetwork/QSslCertificate>
#include <memory>
#include <optional>

class PageStore;
class QWebEngineProfile;
class QWebEngineCertificateError;

class BrowserContext {
  public:
    // `pemCert` empty: no extra certificate. False from valid() when it does not parse.
    // `userAgent` empty: the engine's own.
    BrowserContext(int number, const QString& boilerplateJs, const QByteArray& pemCert,
                   const QString& userAgent);
    ~BrowserContext();
    BrowserContext(const BrowserContext&) = delete;
    BrowserContext& operator=(const BrowserContext&) = delete;

    bool valid() const { return valid_; }
    int number() const { return number_; }
    QWebEngineProfile* profile() const { return profile_.get(); }
    // The token of the bridge's own messages in this context's pages.
    const QString& secret() const { return secret_; }
    PageStore& pages() const { return *pages_; }

    // Whether a certificate error is overridden: only when the server's own certificate
    // is the trusted one and the error is one a self-signed certificate causes.
    bool trusts(const QWebEngineCertificateError& error) const;

  private:
    int number_;
    bool valid_ = true;
    QString secret_;
    std::unique_ptr<QWebEngineProfile> profile_;
    std::unique_ptr<PageStore> pages_;
    std::optional<QSslCertificate> trusted_;
};
