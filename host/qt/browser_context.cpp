#include "browser_context.h"

#include "bridge.h"
#include "drag_regions.h"
#include "host_requests.h"
#include "origin_policy.h"
#include "page_console.h"
#include "page_scheme.h"
#include "page_scripts.h"
#include "served_folder.h"
#include "storage_folder.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonObject>
#include <QtWebEngineCore/QWebEngineCertificateError>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineScriptCollection>
#include <QtWebEngineCore/QWebEngineSettings>

namespace {

QWebEngineScript documentScript(const QString& name, const QString& source,
                                quint32 world = QWebEngineScript::MainWorld) {
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(world);
    // Frames of other origins inside a page get neither the bridge nor the caller's script.
    script.setRunsOnSubFrames(false);
    return script;
}

std::unique_ptr<QWebEngineProfile> makeProfile(const StorageFolder* storage) {
    if (storage == nullptr) {
        return std::make_unique<QWebEngineProfile>();
    }
    // A named profile is a persistent one; its folders are then the storage folder's. The
    // engine writes its settings once under the name's own folder in the host's data
    // folder as the profile is made: the name is the storage folder's, so that only the
    // program holding the folder's lock writes there.
    const QByteArray digest =
        QCryptographicHash::hash(storage->path().toUtf8(), QCryptographicHash::Sha256).toHex();
    auto profile = std::make_unique<QWebEngineProfile>(QStringLiteral("vyn-store-") +
                                                       QString::fromLatin1(digest.left(16)));
    profile->setPersistentStoragePath(storage->path());
    profile->setCachePath(storage->path() + QStringLiteral("/cache"));
    profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    return profile;
}

}  // namespace

BrowserContext::BrowserContext(int number, const QString& boilerplateJs, const QByteArray& pemCert,
                               const QString& userAgent, std::unique_ptr<StorageFolder> storage)
    : number_(number),
      secret_(bridge::newToken()),
      storage_(std::move(storage)),
      profile_(makeProfile(storage_.get())),
      pages_(std::make_unique<PageStore>()),
      folder_(std::make_unique<ServedFolder>(number)),
      origins_(std::make_unique<OriginPolicy>()),
      scheme_(std::make_unique<ContextScheme>(*pages_, *folder_)) {
    profile_->installUrlSchemeHandler(PageStore::scheme(), scheme_.get());
    profile_->settings()->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    // A file dropped on a page never replaces the application's page (see FileDrops).
    profile_->settings()->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    if (!userAgent.isEmpty()) {
        profile_->setHttpUserAgent(userAgent);
    }
    // The relay first, so that it listens before the page's bridge can speak.
    profile_->scripts()->insert(documentScript(QStringLiteral("vyn-relay"),
                                               bridge::relaySource(secret_), bridge::kRelayWorld));
    profile_->scripts()->insert(documentScript(QStringLiteral("vyn-bridge"), bridge::source()));
    profile_->scripts()->insert(documentScript(QStringLiteral("vyn-drag-regions"),
                                               drag_regions::script(secret_), bridge::kRelayWorld));
    profile_->scripts()->insert(
        documentScript(QStringLiteral("vyn-folder-fetch"), folderFetchSource()));
    // document.cookie on the host's own scheme, where the engine keeps no cookies; a
    // session cookie lasts as long as this context.
    profile_->scripts()->insert(documentScript(
        QStringLiteral("vyn-cookie-jar"),
        page_scripts::call(
            QStringLiteral("cookie_jar.js"),
            QJsonObject{{"key", QStringLiteral("\x01vyn:cookies")}, {"run", bridge::newToken()}})));
    QWebEngineScript parsed = documentScript(QStringLiteral("vyn-parsed"), pageParsedScript());
    parsed.setInjectionPoint(QWebEngineScript::DocumentReady);
    parsed.setWorldId(QWebEngineScript::ApplicationWorld);
    profile_->scripts()->insert(parsed);
    QWebEngineScript gate =
        documentScript(QStringLiteral("vyn-console-gate"), PageConsole::gateScript());
    gate.setRunsOnSubFrames(true);
    profile_->scripts()->insert(gate);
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
    // The profile outlives scheme_, because members are destroyed in reverse order, so it must let
    // go of the handler first.
    profile_->removeAllUrlSchemeHandlers();
}

bool BrowserContext::ownOrigin(const QString& origin) const {
    return scheme_->ownOrigin(origin);
}

bool BrowserContext::trusts(const QWebEngineCertificateError& error) const {
    if (!trusted_ || !error.isOverridable()) {
        return false;
    }
    switch (error.type()) {
        // The whole certificate is compared below, so a pinned one passes even if it names another
        // host.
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

BrowserContext* requestedContext(HostRequest& request, const ContextLookup& find) {
    int number = 0;
    if (!request.integer("ctx", number)) {
        return nullptr;
    }
    BrowserContext* context = find(number);
    if (context == nullptr) {
        request.fail(QStringLiteral("%1: there is no context %2").arg(request.op()).arg(number));
    }
    return context;
}
