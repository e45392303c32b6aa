#include "browser_context.h"

#include "bridge.h"
#include "page_scheme.h"

#include <QtWebEngineCore/QWebEngineCertificateError>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineScriptCollection>
#include <QtWebEngineCore/QWebEngineSettings>

namespace {

QWebEngineScript documentScript(const QString& name, const QString& source) {
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    // Frames of other origins inside a page get neither the bridge nor the caller's script.
    script.setRunsOnSubFrames(false);
    return script;
}

}  // namespace

BrowserContext::BrowserContext(int number, const QString& boilerplateJs, const QByteArray& pemCert,
                               const QString& userAgent)
    : number_(number),
      secret_(bridge::newToken()),
      profile_(std::make_unique<QWebEngineProfile>()),
      pages_(std::make_unique<PageStore>()) {
    profile_->installUrlSchemeHandler(PageStore::scheme(), pages_.get());
    profile_->settings()->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    if (!userAgent.isEmpty()) {
        profile_->setHttpUserAgent(userAgent);
    }
    profile_->scripts()->insert(
        documentScript(QStringLiteral("vyn-bridge"), bridge::source(secret_)));
    QWebEngineScript parsed = documentScript(QStringLiteral("vyn-parsed"), pageParsedScript());
    parsed.setInjectionPoint(QWebEngineScript::DocumentReady);
    parsed.setWorldId(QWebEngineScript::ApplicationWorld);
    profile_->scripts()->insert(parsed);
    if (!boilerplateJs.isEmpty()) {
        profile_->scripts()->insert(
            documentScript(QStringLiteral("vyn-boilerplate"), boilerplateJs));
    }
    if (!pemCert.isEmpty()) {
        QList<QSslCertificate> certificates = QSslCertificate::fromData(pemCert, QSsl::Pem);
        if (certificates.size() != 1 || certificates.front().isNull()) {
            valid_ = false;
        } else {
            trusted_ = certificates.front();
        }
    }
}

BrowserContext::~BrowserContext() {
    profile_->removeAllUrlSchemeHandlers();
}

bool BrowserContext::trusts(const QWebEngineCertificateError& error) const {
    if (!trusted_ || !error.isOverridable()) {
        return false;
    }
    switch (error.type()) {
        case QWebEngineCertificateError::CertificateAuthorityInvalid:
        case QWebEngineCertificateError::CertificateCommonNameInvalid:
            break;
        default:
            // Expired, revoked, weak or malformed certificates stay refused even when pinned.
            return false;
    }
    const QList<QSslCertificate> chain = error.certificateChain();
    // The server's own certificate leads the chain. Any other place would let a server
    // pass by merely sending the trusted certificate along with its own.
    return !chain.isEmpty() && chain.front() == *trusted_;
}
