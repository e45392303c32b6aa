// The URL a caller's text names: a URL with a scheme is taken as written (unencoded
// characters such as spaces are let through) and must be well formed; a text without one
// ("example.com/x", "localhost:8080") is completed as a user would type it.
#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>

namespace url_input {

// The URL, or an invalid one with `error` saying what is wrong.
QUrl parse(const QString& text, QString& error);

}  // namespace url_input
