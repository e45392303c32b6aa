// A browser context: one off-the-record profile whose pages get the context's start-up
// script and the page bridge, and which trusts at most one extra certificate.
#pragma once

#include <QtCore/QString>
#include <QtNetwork/QSslCertificate>
#include <memory>
#include <optional>

class QWebEngineProfile;
class QWebEngineCertificateError;

class BrowserContext {
  public:
    // The text every page's console message from the bridge starts with.
    static const QString& bridgePrefix();

    // `pemCert` empty: no extra certificate. False from valid() when it does not parse.
    BrowserContext(int number, const QString& boilerplateJs, const QByteArray& pemCert);
    ~BrowserContext();
    BrowserContext(const BrowserContext&) = delete;
    BrowserContext& operator=(const BrowserContext&) = delete;

    bool valid() const { return valid_; }
    int number() const { return number_; }
    QWebEngineProfile* profile() const { return profile_.get(); }

    // Whether a certificate error is overridden: only when the server's own certificate
    // is the trusted one and the error is one a self-signed certificate causes.
    bool trusts(const QWebEngineCertificateError& error) const;

  private:
    int number_;
    bool valid_ = true;
    std::unique_ptr<QWebEngineProfile> profile_;
    std::optional<QSslCertificate> trusted_;
};
