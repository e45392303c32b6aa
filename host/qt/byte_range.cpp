#include "byte_range.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace byte_range {

namespace {

constexpr qint64 kNotGiven = -1;

bool isLinearSpace(char c) {
    return c == ' ' || c == '\t';
}

QByteArray trimmed(const QByteArray& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && isLinearSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && isLinearSpace(text[end - 1])) {
        --end;
    }
    return text.mid(begin, end - begin);
}

// A decimal integer with an optional sign and nothing else around it; false on overflow.
bool parseInteger(const QByteArray& text, qint64& out) {
    qsizetype at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        negative = text[at] == '-';
        ++at;
    }
    if (at == text.size()) {
        return false;
    }
    qint64 value = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < '0' || c > '9') {
            return false;
        }
        const int digit = c - '0';
        if (negative ? value < (std::numeric_limits<qint64>::min() + digit) / 10
                     : value > (std::numeric_limits<qint64>::max() - digit) / 10) {
            return false;
        }
        value = negative ? value * 10 - digit : value * 10 + digit;
    }
    out = value;
    return true;
}

// One range of a header, as positions the way the engine keeps them: kNotGiven for a part
// that is missing (a written -1 reads the same way).
struct Spec {
    qint64 first = kNotGiven;
    qint64 last = kNotGiven;
    qint64 suffix = kNotGiven;

    bool valid() const {
        return suffix > 0 || (first >= 0 && (last == kNotGiven || last >= first));
    }
};

bool parseSpec(const QByteArray& value, Spec& spec) {
    const qsizetype minus = value.indexOf('-');
    if (minus < 0) {
        return false;
    }
    const QByteArray first = trimmed(value.left(minus));
    const QByteArray last = trimmed(value.mid(minus + 1));
    if (!first.isEmpty() && !parseInteger(first, spec.first)) {
        return false;
    }
    if (!last.isEmpty()) {
        qint64 number = 0;
        if (!parseInteger(last, number)) {
            return false;
        }
        (first.isEmpty() ? spec.suffix : spec.last) = number;
    } else if (first.isEmpty()) {
        return false;
    }
    return spec.valid();
}

}  // namespace

QByteArray rangeHeader(const QMap<QByteArray, QByteArray>& headers) {
    for (auto entry = headers.cbegin(); entry != headers.cend(); ++entry) {
        if (entry.key().compare("range", Qt::CaseInsensitive) == 0) {
            // Never null, so that an empty header is still one.
            return entry.value().isNull() ? QByteArray("") : entry.value();
        }
    }
    return QByteArray();
}

Judgement judge(const QByteArray& header, qint64 size) {
    if (header.isNull()) {
        return {};
    }
    Judgement ignored{Judgement::Ignored};
    const qsizetype equals = header.indexOf('=');
    if (equals < 0 || trimmed(header.left(equals)).toLower() != "bytes") {
        return ignored;
    }
    // The engine acts on one range only; several are answered as a whole resource.
    std::vector<Spec> specs;
    for (const QByteArray& piece : header.mid(equals + 1).split(',')) {
        const QByteArray value = trimmed(piece);
        if (value.isEmpty()) {
            continue;
        }
        Spec spec;
        if (!parseSpec(value, spec)) {
            return ignored;
        }
        specs.push_back(spec);
    }
    if (specs.size() != 1) {
        return ignored;
    }
    const Spec& spec = specs.front();
    Judgement unsatisfiable{Judgement::Unsatisfiable};
    if (size <= 0) {
        return unsatisfiable;
    }
    if (spec.suffix > 0) {
        return {Judgement::Satisfiable, size - std::min(size, spec.suffix), size - 1};
    }
    if (spec.first >= size) {
        return unsatisfiable;
    }
    return {Judgement::Satisfiable, spec.first,
            spec.last == kNotGiven ? size - 1 : std::min(size - 1, spec.last)};
}

SizedBody::SizedBody(QIODevice* source, qint64 size, QObject* parent)
    : QIODevice(parent), source_(source), size_(size) {
    source->setParent(this);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 SizedBody::readData(char* data, qint64 maxSize) {
    const qint64 at = pos();
    const qint64 wanted = std::min(maxSize, size_ - at);
    if (source_ == nullptr || wanted <= 0 || (source_->pos() != at && !source_->seek(at))) {
        return -1;
    }
    const qint64 read = source_->read(data, wanted);
    // Less than the size promised is an error, never a wait for more.
    return read > 0 ? read : -1;
}

WholeBody::WholeBody(QIODevice* source, QObject* parent) : QIODevice(parent), source_(source) {
    source->setParent(this);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 WholeBody::bytesAvailable() const {
    return QIODevice::bytesAvailable() + (source_ != nullptr ? source_->bytesAvailable() : 0);
}

bool WholeBody::atEnd() const {
    return source_ == nullptr || source_->atEnd();
}

qint64 WholeBody::readData(char* data, qint64 maxSize) {
    const qint64 read = source_ != nullptr ? source_->read(data, maxSize) : -1;
    return read > 0 ? read : -1;
}

}  // namespace byte_range
