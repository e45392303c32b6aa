// Flat Objects written through the writer's text format (json_format.h).
#include "json_writer.h"

#include <stdexcept>

#include "json_escape.h"
#include "json_format.h"

// The default constructor leaves kind_, escaped_ and the union unset. Setting integer_ gives the
// union a value even for a Text, so that copying a member never reads unset storage.
JSONMember JSONMember::make(std::string_view key, Kind kind) noexcept {
    JSONMember member;
    member.key_ = key;
    member.kind_ = kind;
    member.text_ = std::string_view();
    member.escaped_ = 0;
    member.integer_ = 0;
    return member;
}

JSONMember JSONMember::text(std::string_view key, std::string_view value) noexcept {
    JSONMember member = make(key, Kind::Text);
    member.text_ = value;
    return member;
}

// The test must come before the string_view is made, which would measure the length through the
// null pointer.
JSONMember JSONMember::text(std::string_view key, const char* value) {
    if (value == nullptr) {
        throw std::invalid_argument("JSONMember: null text");
    }
    return text(key, std::string_view(value));
}

JSONMember JSONMember::integer(std::string_view key, long value) noexcept {
    JSONMember member = make(key, Kind::Integer);
    member.integer_ = value;
    return member;
}

JSONMember JSONMember::floating(std::string_view key, double value) noexcept {
    JSONMember member = make(key, Kind::Float);
    // Makes float_ the union's active field in place of integer_; render() relies on kind_ to read
    // the matching one.
    member.float_ = value;
    return member;
}

JSONMember JSONMember::boolean(std::string_view key, bool value) noexcept {
    JSONMember member = make(key, Kind::Boolean);
    member.boolean_ = value;
    return member;
}

JSONFlatObject::JSONFlatObject(int depth, std::string_view tab) noexcept
    : depth_(depth), tab_(tab) {}

// With keys a and c held, setting b stops at index 1, moves c to slot 2 and puts b in slot 1.
// Capacity is tested only for a new key, so a full object still accepts replacements.
JSONFlatObject& JSONFlatObject::set(const JSONMember& member) {
    // Insertion in ascending key order, compared as a JSON value's member map compares its
    // keys (byte by byte, as unsigned characters).
    std::size_t at = 0;
    while (at < count_ && slots_[at].member.key_ < member.key_) {
        ++at;
    }
    if (at < count_ && slots_[at].member.key_ == member.key_) {
        slots_[at].member = member;
    } else {
        if (count_ == kCapacity) {
            throw std::length_error("JSONFlatObject: too many members");
        }
        // Runs from the back so that each member is copied before its slot is overwritten.
        // Placement new is used because the slot at count_ may never have held a member.
        for (std::size_t i = count_; i > at; --i) {
            new (&slots_[i].member) JSONMember(slots_[i - 1].member);
        }
        new (&slots_[at].member) JSONMember(member);
        ++count_;
    }
    sized_ = false;
    return *this;
}

// Sizing and writing share this one path, so their byte counts agree. Texts use the stored
// escaped_, which size() must have filled in first.
template <typename Sink>
void JSONFlatObject::render(Sink& sink) const {
    namespace fmt = jsonformat;
    fmt::openObject(sink);
    for (std::size_t i = 0; i < count_; ++i) {
        const JSONMember& member = slots_[i].member;
        fmt::memberKey(sink, i == 0, depth_, tab_, member.key_);
        switch (member.kind_) {
            case JSONMember::Kind::Text:
                fmt::string(sink, member.text_, member.escaped_);
                break;
            case JSONMember::Kind::Integer:
                fmt::integer(sink, member.integer_);
                break;
            case JSONMember::Kind::Float:
                fmt::floating(sink, member.float_);
                break;
            case JSONMember::Kind::Boolean:
                fmt::boolean(sink, member.boolean_);
                break;
        }
    }
    fmt::closeObject(sink, depth_, tab_);
}

// Updates mutable fields although const, so threads sharing an object need their own locking. The
// bytes behind a text must not change between sizing and writing.
std::size_t JSONFlatObject::size() const noexcept {
    if (!sized_) {
        // The escaped sizes are kept for write(), which then copies a text without escapes.
        for (std::size_t i = 0; i < count_; ++i) {
            const JSONMember& member = slots_[i].member;
            if (member.kind_ == JSONMember::Kind::Text) {
                member.escaped_ = jsonescape::escapedSize(member.text_);
            }
        }
        jsonformat::SizeSink sink;
        render(sink);
        size_ = sink.size;
        sized_ = true;
    }
    return size_;
}

char* JSONFlatObject::write(char* out) const noexcept {
    // Called for its effect: it brings every escaped_ up to date before rendering.
    size();
    jsonformat::WriteSink sink{out};
    render(sink);
    return sink.at;
}

std::string JSONFlatObject::dump() const {
    // The string starts at its final length, and write() then replaces every filler byte.
    std::string out(size(), '\0');
    write(out.data());
    return out;
}
