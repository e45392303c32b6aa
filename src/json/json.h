// Dynamic JSON value, its text escaper and its text writer (and the parser's entry point).
//
// A value is always one of seven classes. Writing through a key or an index converts a
// value of another class on the spot; reading a value as the wrong class never converts
// and yields a zero value. Object members are kept in ascending key order, and keys are
// held in their escaped form (the form that stands between the quotation marks).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "json_export.h"

// Non-owning view of a value's member map or element sequence, usable in range-for.
// A view that refers to nothing yields no elements.
template <typename Container>
class JSONRange {
  public:
    using iterator = decltype(std::declval<Container&>().begin());

    JSONRange() = default;
    explicit JSONRange(Container* container) : container_(container) {}

    iterator begin() const { return container_ ? container_->begin() : iterator(); }
    iterator end() const { return container_ ? container_->end() : iterator(); }

  private:
    Container* container_ = nullptr;
};

class VYN_JSON_API JSON {
  public:
    enum class Class : std::int32_t {
        Null = 0,
        Object = 1,
        Array = 2,
        String = 3,
        Float = 4,
        Integer = 5,
        Boolean = 6,
    };

    using ObjectMap = std::map<std::string, JSON>;
    using ArrayList = std::deque<JSON>;

  private:
    template <typename T>
    static constexpr bool isText = std::is_convertible_v<T, std::string>;
    template <typename T>
    static constexpr bool isBool = std::is_same_v<std::decay_t<T>, bool>;
    template <typename T>
    static constexpr bool isInteger = std::is_integral_v<T> && !isBool<T>;
    template <typename T>
    static constexpr bool isFloat = std::is_floating_point_v<T>;
    template <typename T>
    static constexpr bool isScalar = isText<T> || isBool<T> || isInteger<T> || isFloat<T>;

  public:
    JSON() noexcept { Internal.Word = 0; }
    JSON(std::initializer_list<JSON> list);
    JSON(const JSON& other);
    JSON(JSON&& other) noexcept;
    ~JSON();

    // Implicit construction from a text, a boolean or a number, so that values can be
    // written inline, as in JSON{"key", 1}.
    template <typename T, typename = std::enable_if_t<isScalar<T>>>
    JSON(T value) : JSON() {
        *this = std::move(value);
    }

    JSON& operator=(const JSON& other);
    JSON& operator=(JSON&& other) noexcept;

    template <typename T>
    std::enable_if_t<isText<T>, JSON&> operator=(T text) {
        if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
            // A null pointer makes the text construction below throw; the value is
            // a String by then.
            if (text == nullptr) {
                SetType(Class::String);
            }
        }
        std::string held(std::move(text));
        SetType(Class::String);
        *Internal.String = std::move(held);
        return *this;
    }

    template <typename T>
    std::enable_if_t<isBool<T>, JSON&> operator=(T b) {
        SetType(Class::Boolean);
        Internal.Bool = b;
        return *this;
    }

    template <typename T>
    std::enable_if_t<isInteger<T>, JSON&> operator=(T i) {
        SetType(Class::Integer);
        Internal.Int = static_cast<long>(i);
        return *this;
    }

    template <typename T>
    std::enable_if_t<isFloat<T>, JSON&> operator=(T f) {
        SetType(Class::Float);
        Internal.Float = static_cast<double>(f);
        return *this;
    }

    static JSON Make(Class type);
    void SetType(Class type);

    // Writing access: converts a value of another class to an empty Object (key form)
    // or Array (index form), inserts a missing member and grows the Array as needed.
    JSON& operator[](const std::string& key);
    JSON& operator[](unsigned index);
    JSON& at(const std::string& key);
    JSON& at(unsigned index);

    // Reading access: never converts or inserts; throws std::out_of_range for a missing
    // key, an index past the end, or a value of the wrong class.
    const JSON& at(const std::string& key) const;
    const JSON& at(unsigned index) const;

    bool hasKey(const std::string& key) const;
    int length() const;
    int size() const;
    Class JSONType() const { return Type; }
    bool IsNull() const { return Type == Class::Null; }

    std::string toString() const;
    std::string toString(bool& ok) const;
    // The bytes a String holds, unescaped (toString hands them out escaped); null for a
    // value of another class. Valid until the value is changed.
    const std::string* heldText() const noexcept;
    double toFloat() const;
    double toFloat(bool& ok) const;
    long toInt() const;
    long toInt(bool& ok) const;
    bool toBool() const;
    bool toBool(bool& ok) const;

    JSONRange<ObjectMap> ObjectRange();
    JSONRange<ArrayList> ArrayRange();
    JSONRange<const ObjectMap> ObjectRange() const;
    JSONRange<const ArrayList> ArrayRange() const;

    // Text form. `depth` is the nesting depth of this value, `tab` one unit of
    // indentation; the command payloads use dump(1, " ").
    std::string dump(int depth, const std::string& tab) const;

    // Reads the first JSON value of `text`. Syntax errors are reported through
    // `callback` and a best-effort value is returned. Number conversions that fail
    // throw std::invalid_argument or std::out_of_range.
    static JSON Load(const std::string& text, std::function<void(const std::string&)> callback);

  private:
    // Releases the owned map, sequence or text; resets neither the payload nor the class.
    void ClearInternal() noexcept;
    // Hands the text form to `sink` (the sinks of json_format.h: one sizes, one writes).
    template <typename Sink>
    void dumpTo(Sink& sink, int depth, std::string_view tab) const;

    union Payload {
        std::uint64_t Word;
        ObjectMap* Map;
        ArrayList* List;
        std::string* String;
        double Float;
        long Int;
        bool Bool;
    } Internal;
    Class Type = Class::Null;
};

VYN_JSON_API JSON Array();
VYN_JSON_API JSON Object();

// The form of `text` that stands between the quotation marks of a JSON string: backspace,
// tab, line feed, form feed, carriage return, quotation mark and backslash are written as
// two-character escapes; every other byte is copied unchanged.
VYN_JSON_API std::string json_escape(const std::string& text);

// Writes value.dump(1, " ").
VYN_JSON_API std::ostream& operator<<(std::ostream& out, const JSON& value);
