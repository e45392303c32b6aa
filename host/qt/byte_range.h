// Byte ranges of the host's scheme. The engine reads a request's Range header itself and
// takes from the reply's device only where to start and how much to send; in this engine
// version a single range that the resource cannot satisfy ends the engine's IO thread. The
// handler therefore reads the header exactly as the engine does, answers an unsatisfiable
// range itself, and hands the engine a device that cannot lead it astray.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QIODevice>
#include <QtCore/QMap>
#include <QtCore/QPointer>

namespace byte_range {

// What a request's Range header asks of a resource of a given size.
struct Judgement {
    enum Kind {
        None,           // no Range header: the whole resource
        Ignored,        // not one range the engine takes (malformed, several): the whole
        Satisfiable,    // one range within the resource: bytes first..last
        Unsatisfiable,  // one range beyond the resource (or any range of an empty one)
    };
    Kind kind = None;
    qint64 first = 0;
    qint64 last = -1;
};

// The header's value as the engine finds it (the name in any case); null when absent.
QByteArray rangeHeader(const QMap<QByteArray, QByteArray>& headers);

// Reads `header` (null: none) as the engine does, for a resource of `size` bytes.
Judgement judge(const QByteArray& header, qint64 size);

// A resource of a known size for a ranged request: it reports that size whatever happens
// to what it reads from, never reads past it, and fails rather than waits when what it
// reads from ends early (a file cut short meanwhile).
class SizedBody : public QIODevice {
  public:
    // `source` is open and becomes this device's child.
    SizedBody(QIODevice* source, qint64 size, QObject* parent);
    bool isSequential() const override { return false; }
    qint64 size() const override { return size_; }

  protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    QPointer<QIODevice> source_;
    qint64 size_;
};

// The whole resource for a request whose range the engine must not act on: a stream of
// unknown size that cannot seek, so that the engine neither skips into it nor bounds it.
class WholeBody : public QIODevice {
  public:
    // `source` is open and becomes this device's child.
    WholeBody(QIODevice* source, QObject* parent);
    bool isSequential() const override { return true; }
    qint64 size() const override { return 0; }
    bool seek(qint64) override { return false; }
    qint64 bytesAvailable() const override;
    bool atEnd() const override;

  protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    QPointer<QIODevice> source_;
};

}  // namespace byte_range
