// File, directory and message dialogs. Each opens without blocking and answers later with
// an event, so the caller never waits on a person. Each dialog gets a number, which the
// command answers and the event repeats.
#pragma once

#include <QtCore/QString>

#include "event_sink.h"

class QWidget;

enum class FileDialogKind { ChooseDir, Open, Save };

class Dialogs {
  public:
    // `testAnswer`, when not empty, makes every dialog answer itself as soon as it is
    // open: a message box presses the button of that name ("ok", "yes", "no", "cancel")
    // and is dismissed when it has none; a file dialog cancels for "cancel" and otherwise
    // answers that path (a relative one inside the base directory, with a save dialog's
    // default extension added) and closes.
    Dialogs(EventSink sink, QString testAnswer);

    int openFile(QWidget* owner, int wv, FileDialogKind kind, const QString& title,
                 const QString& baseDir, const QString& permittedExts);
    // -1 when `type` is not a message box type.
    int messageBox(QWidget* owner, int wv, const QString& title, const QString& message,
                   const QString& submessage, int type);

    // Name filters for a list of extensions ("txt, md" or "*.png;*.jpg"), or filters in
    // the dialog's own form ("Images (*.png *.jpg);;Text (*.txt)") passed through.
    static QStringList nameFilters(const QString& permittedExts);

  private:
    // 1, 2, ... skipping the not-ready value.
    int nextId();

    EventSink sink_;
    QString testAnswer_;
    int lastId_ = 0;
};
