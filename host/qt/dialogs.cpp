#include "dialogs.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMessageBox>
#include <climits>
#include <memory>

#include "vynwebview.h"

namespace {

const char* kindName(FileDialogKind kind) {
    switch (kind) {
        case FileDialogKind::ChooseDir:
            return "choose_dir";
        case FileDialogKind::Open:
            return "file_open";
        case FileDialogKind::Save:
            return "file_save";
    }
    return "";
}

QString buttonName(QMessageBox::StandardButton button) {
    switch (button) {
        case QMessageBox::Ok:
            return QStringLiteral("ok");
        case QMessageBox::Yes:
            return QStringLiteral("yes");
        case QMessageBox::No:
            return QStringLiteral("no");
        default:
            return QStringLiteral("cancel");
    }
}

QMessageBox::StandardButton buttonNamed(const QString& name) {
    if (name == "ok") {
        return QMessageBox::Ok;
    }
    if (name == "yes") {
        return QMessageBox::Yes;
    }
    if (name == "no") {
        return QMessageBox::No;
    }
    return QMessageBox::Cancel;
}

// The extension of the first pattern of a name filter ("Text (*.txt *.md)" gives "txt").
QString defaultSuffix(const QString& filter) {
    QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("\\*\\.([A-Za-z0-9_]+)")).match(filter);
    return match.hasMatch() ? match.captured(1) : QString();
}

// Icon and buttons of each message box type.
bool messageBoxLook(int type, QMessageBox::Icon& icon, QMessageBox::StandardButtons& buttons) {
    switch (type) {
        case VYN_MSGBOX_INFO:
            icon = QMessageBox::Information;
            buttons = QMessageBox::Ok;
            return true;
        case VYN_MSGBOX_WARNING:
            icon = QMessageBox::Warning;
            buttons = QMessageBox::Ok;
            return true;
        case VYN_MSGBOX_ERROR:
            icon = QMessageBox::Critical;
            buttons = QMessageBox::Ok;
            return true;
        case VYN_MSGBOX_YES_NO:
            icon = QMessageBox::Question;
            buttons = QMessageBox::Yes | QMessageBox::No;
            return true;
        case VYN_MSGBOX_OK_CANCEL:
            icon = QMessageBox::Question;
            buttons = QMessageBox::Ok | QMessageBox::Cancel;
            return true;
        case VYN_MSGBOX_YES_NO_CANCEL:
            icon = QMessageBox::Question;
            buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
            return true;
        default:
            return false;
    }
}

// Posts the answer of one dialog once: when it finishes, or as "not accepted" when it is
// destroyed unanswered with its owner window.
class Answer {
  public:
    Answer(EventSink sink, int code, QJsonObject base)
        : sink_(std::move(sink)), code_(code), base_(std::move(base)) {}
    void post(const QJsonObject& fields) {
        if (posted_) {
            return;
        }
        posted_ = true;
        QJsonObject text = base_;
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            text.insert(it.key(), it.value());
        }
        sink_(code_, text);
    }

  private:
    EventSink sink_;
    int code_;
    QJsonObject base_;
    bool posted_ = false;
};

}  // namespace

Dialogs::Dialogs(EventSink sink, QString testAnswer)
    : sink_(std::move(sink)), testAnswer_(std::move(testAnswer)) {}

int Dialogs::nextId() {
    // The command answers the number itself, so it must never read as the library's
    // not-ready value or as a failure, not even after the count wraps.
    do {
        lastId_ = lastId_ == INT_MAX ? 1 : lastId_ + 1;
    } while (lastId_ == VYN_NOT_READY);
    return lastId_;
}

QStringList Dialogs::nameFilters(const QString& permittedExts) {
    QString text = permittedExts.trimmed();
    if (text.isEmpty()) {
        return {};
    }
    if (text.contains('(')) {
        return text.split(QStringLiteral(";;"), Qt::SkipEmptyParts);
    }
    QStringList patterns;
    for (QString ext :
         text.split(QRegularExpression(QStringLiteral("[,; ]+")), Qt::SkipEmptyParts)) {
        if (ext.startsWith(QStringLiteral("*."))) {
            ext = ext.mid(2);
        } else if (ext.startsWith('.')) {
            ext = ext.mid(1);
        }
        if (!ext.isEmpty()) {
            patterns << QStringLiteral("*.") + ext;
        }
    }
    if (patterns.isEmpty()) {
        return {};
    }
    return {QStringLiteral("Permitted files (%1)").arg(patterns.join(' '))};
}

int Dialogs::openFile(QWidget* owner, int wv, FileDialogKind kind, const QString& title,
                      const QString& baseDir, const QString& permittedExts) {
    int id = nextId();
    auto* dialog = new QFileDialog(owner, title, baseDir);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    switch (kind) {
        case FileDialogKind::ChooseDir:
            dialog->setFileMode(QFileDialog::Directory);
            dialog->setOption(QFileDialog::ShowDirsOnly, true);
            break;
        case FileDialogKind::Open:
            dialog->setFileMode(QFileDialog::ExistingFile);
            break;
        case FileDialogKind::Save:
            dialog->setFileMode(QFileDialog::AnyFile);
            dialog->setAcceptMode(QFileDialog::AcceptSave);
            break;
    }
    QStringList filters = nameFilters(permittedExts);
    if (kind != FileDialogKind::ChooseDir && !filters.isEmpty()) {
        dialog->setNameFilters(filters);
        if (kind == FileDialogKind::Save) {
            dialog->setDefaultSuffix(defaultSuffix(filters.front()));
        }
    }
    auto answer =
        std::make_shared<Answer>(sink_, VYN_EVENT_DIALOG_ANSWER,
                                 QJsonObject{{"wv", wv}, {"id", id}, {"kind", kindName(kind)}});
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
        QJsonArray paths;
        if (result == QDialog::Accepted) {
            for (const QString& path : dialog->selectedFiles()) {
                paths.append(path);
            }
        }
        answer->post({{"accepted", result == QDialog::Accepted}, {"paths", paths}});
    });
    QObject::connect(dialog, &QObject::destroyed, [answer] {
        answer->post({{"accepted", false}, {"paths", QJsonArray()}});
    });
    if (!testAnswer_.isEmpty()) {
        // A native dialog could not be closed from here.
        dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    }
    dialog->open();
    if (!testAnswer_.isEmpty()) {
        QString choice = testAnswer_;
        QTimer::singleShot(0, dialog, [dialog, answer, choice, kind] {
            if (choice != "cancel") {
                // The choice a person would make by typing the name in the base directory.
                QString path = dialog->directory().absoluteFilePath(choice);
                if (kind == FileDialogKind::Save && QFileInfo(path).suffix().isEmpty() &&
                    !dialog->defaultSuffix().isEmpty()) {
                    path += '.' + dialog->defaultSuffix();
                }
                answer->post({{"accepted", true}, {"paths", QJsonArray{path}}});
            }
            dialog->reject();
        });
    }
    return id;
}

int Dialogs::messageBox(QWidget* owner, int wv, const QString& title, const QString& message,
                        const QString& submessage, int type) {
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    if (!messageBoxLook(type, icon, buttons)) {
        return -1;
    }
    int id = nextId();
    auto* box = new QMessageBox(icon, title, message, buttons, owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(submessage);
    auto answer = std::make_shared<Answer>(sink_, VYN_EVENT_MESSAGE_BOX_ANSWER,
                                           QJsonObject{{"wv", wv}, {"id", id}});
    QObject::connect(box, &QDialog::finished, box, [box, answer](int) {
        QAbstractButton* clicked = box->clickedButton();
        QMessageBox::StandardButton button =
            clicked != nullptr ? box->standardButton(clicked) : QMessageBox::Cancel;
        answer->post({{"button", buttonName(button)}});
    });
    QObject::connect(box, &QObject::destroyed, [answer] { answer->post({{"button", "cancel"}}); });
    box->open();
    if (!testAnswer_.isEmpty()) {
        QString choice = testAnswer_;
        QTimer::singleShot(0, box, [box, choice] {
            QAbstractButton* button = box->button(buttonNamed(choice));
            if (button != nullptr) {
                button->click();
            } else {
                box->reject();
            }
        });
    }
    return id;
}
