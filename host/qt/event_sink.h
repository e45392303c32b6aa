// Where windows and dialogs send their events: an event code and a JSON object.
#pragma once

#include <QtCore/QJsonObject>
#include <functional>

using EventSink = std::function<void(int code, const QJsonObject& text)>;
