#include "browser_context.h"

#include <QtWebEngineCore/QWebEngineCertificateError>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineScriptCollection>

namespace {

// window.vyn.post(text) hands a text to the host. It goes out as a console message with
// a fixed prefix; the console function is taken before any page script can replace it.
QString bridgeSource() {
    return QStringLiteral(
               "(function () {"
               "  if (window.vyn && window.vyn.post) { return; }"
               "  var log = console.log.bind(console);"
               "  var prefix = %1;"
               "  var bridge = Object.freeze({ post: function (text) {"
               "    log(prefix + String(text)); } });"
               "  Object.defineProperty(window, 'vyn', { value: bridge, writable: false,"
               "    configurable: false, enumerable: false });"
               "})();")
        .arg(QStringLiteral("'\\u0001vyn.post\\u0001'"));
}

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

const QString& BrowserContext::bridgePrefix() {
    static const QString prefix = QStringLiteral("\x01vyn.post\x01");
    return prefix;
}

BrowserContext::BrowserContext(int number, const QString& boilerplateJs, const QByteArray& pemCert)
    : number_(number), profile_(std::make_unique<QWebEngineProfile>()) {
    profile_->scripts()->insert(documentScript(QStringLiteral("vyn-bridge"), bridgeSource()));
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

BrowserContext::~BrowserContext() = default;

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
