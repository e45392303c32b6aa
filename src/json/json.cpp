// JSON value type, escaper and text writer.
#include "json.h"

#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "json_escape.h"
#include "json_format.h"

// Builds, copies, converts, queries and prints a tagged value: Type says which member of the
// Internal union is live, and Object, Array and String own a heap container through it. Code that
// replaces the content prepares the new payload first, then calls ClearInternal while Type still
// describes the old one, and stores payload and class together. Reads check Type before touching
// the union. Printing runs one recursive walk twice, first to measure the text and then to fill
// it.
JSON::JSON(std::initializer_list<JSON> list) : JSON() {
    SetType(Class::Object);
    // Pairs of (key, value); a last key without a value is ignored.
    for (auto it = list.begin(); it != list.end() && it + 1 != list.end(); it += 2) {
        (*this)[it->toString()] = *(it + 1);
    }
}

// Delegating to JSON() makes this a complete Null value first, so the assignment has a valid class
// to release, and the destructor still runs if the copy throws.
JSON::JSON(const JSON& other) : JSON() {
    *this = other;
}

JSON::JSON(JSON&& other) noexcept : Internal(other.Internal), Type(other.Type) {
    // Ownership has moved to the new value; as a Null, `other` has nothing left to delete in its
    // destructor.
    other.Internal.Word = 0;
    other.Type = Class::Null;
}

JSON::~JSON() {
    ClearInternal();
}

JSON& JSON::operator=(const JSON& other) {
    if (this == &other) {
        return *this;
    }
    // The copy is made before the own content is released: `other` may be a member or
    // an element of this value.
    const Class type = other.Type;
    Payload fresh;
    fresh.Word = 0;
    switch (type) {
        case Class::Object:
            // Copying the container copies each nested JSON through its copy constructor, so the
            // result shares no storage with `other`. If an allocation throws here, this value
            // still has its old content.
            fresh.Map = new ObjectMap(*other.Internal.Map);
            break;
        case Class::Array:
            fresh.List = new ArrayList(*other.Internal.List);
            break;
        case Class::String:
            fresh.String = new std::string(*other.Internal.String);
            break;
        default:
            fresh = other.Internal;
            break;
    }
    ClearInternal();
    Internal = fresh;
    Type = type;
    return *this;
}

JSON& JSON::operator=(JSON&& other) noexcept {
    // Take `other` over first: it may be a member or an element of this value, and
    // releasing the own content would then destroy it (now empty).
    const Payload taken = other.Internal;
    const Class takenType = other.Type;
    // Resetting `other` also covers self-move: Type is then Null, ClearInternal deletes nothing,
    // and the saved payload goes back in place.
    other.Internal.Word = 0;
    other.Type = Class::Null;
    ClearInternal();
    Internal = taken;
    Type = takenType;
    return *this;
}

// Type selects the pointer to delete and is left stale, as is the pointer. Callers must store a
// new payload and class right afterwards, or the destructor would delete the same container again.
void JSON::ClearInternal() noexcept {
    switch (Type) {
        case Class::Object:
            delete Internal.Map;
            break;
        case Class::Array:
            delete Internal.List;
            break;
        case Class::String:
            delete Internal.String;
            break;
        default:
            break;
    }
}

JSON JSON::Make(Class type) {
    JSON value;
    value.SetType(type);
    return value;
}

void JSON::SetType(Class type) {
    // Asking for the class already held keeps the content: an Array of three elements still has
    // three afterwards.
    if (type == Type) {
        return;
    }
    // The fresh container is allocated before the old content is released, so an
    // allocation failure leaves the value as it was.
    Payload fresh = Internal;
    switch (type) {
        case Class::Object:
            fresh.Map = new ObjectMap();
            break;
        case Class::Array:
            fresh.List = new ArrayList();
            break;
        case Class::String:
            fresh.String = new std::string();
            break;
        case Class::Boolean:
            fresh.Bool = false;
            break;
        case Class::Null:
        case Class::Float:
        case Class::Integer:
            fresh.Word = 0;
            break;
    }
    ClearInternal();
    Internal = fresh;
    Type = type;
}

JSON& JSON::operator[](const std::string& key) {
    if (Type != Class::Object) {
        // The member is inserted into the new map before the old content goes, in case
        // `key` refers into that content.
        auto fresh = std::make_unique<ObjectMap>();
        // A map node stays where it is when the map's owner changes, so this reference remains
        // valid after release() hands the map to the union.
        JSON& member = (*fresh)[key];
        ClearInternal();
        Internal.Map = fresh.release();
        Type = Class::Object;
        return member;
    }
    return (*Internal.Map)[key];
}

JSON& JSON::operator[](unsigned index) {
    // Checked before any conversion, so a rejected index leaves the value's class and content as
    // they were.
    if (index == std::numeric_limits<unsigned>::max()) {
        // index + 1 elements cannot be counted in an unsigned.
        throw std::length_error("JSON: array index too large");
    }
    if (Type != Class::Array) {
        auto fresh = std::make_unique<ArrayList>();
        ClearInternal();
        Internal.List = fresh.release();
        Type = Class::Array;
    }
    ArrayList& list = *Internal.List;
    if (index >= list.size()) {
        // The gap is filled with Null values: index 5 on an Array of two elements grows it to six,
        // with 2 to 5 Null.
        list.resize(static_cast<std::size_t>(index) + 1);
    }
    return list[index];
}

// Constness of the value picks the overload: on a non-const value a missing key is inserted as
// Null, where the const form throws.
JSON& JSON::at(const std::string& key) {
    return (*this)[key];
}

JSON& JSON::at(unsigned index) {
    return (*this)[index];
}

const JSON& JSON::at(const std::string& key) const {
    if (Type != Class::Object) {
        throw std::out_of_range("JSON::at: value is not an Object");
    }
    return Internal.Map->at(key);
}

const JSON& JSON::at(unsigned index) const {
    if (Type != Class::Array) {
        throw std::out_of_range("JSON::at: value is not an Array");
    }
    return Internal.List->at(index);
}

// The key is compared as stored, so one that contains a quotation mark or a line feed must be
// passed in its escaped form.
bool JSON::hasKey(const std::string& key) const {
    return Type == Class::Object && Internal.Map->find(key) != Internal.Map->end();
}

int JSON::length() const {
    return Type == Class::Array ? static_cast<int>(Internal.List->size()) : -1;
}

// Counts members or elements; -1 marks a value of another class, a String included, and so differs
// from the 0 of an empty container.
int JSON::size() const {
    switch (Type) {
        case Class::Object:
            return static_cast<int>(Internal.Map->size());
        case Class::Array:
            return static_cast<int>(Internal.List->size());
        default:
            return -1;
    }
}

std::string JSON::toString() const {
    bool ok;
    return toString(ok);
}

std::string JSON::toString(bool& ok) const {
    ok = Type == Class::String;
    return ok ? json_escape(*Internal.String) : std::string();
}

double JSON::toFloat() const {
    bool ok;
    return toFloat(ok);
}

// There is no conversion between number classes: an Integer holding 3 gives 0.0 with `ok` false.
// The overload without `ok` cannot tell that from a stored 0.0.
double JSON::toFloat(bool& ok) const {
    ok = Type == Class::Float;
    return ok ? Internal.Float : 0.0;
}

long JSON::toInt() const {
    bool ok;
    return toInt(ok);
}

long JSON::toInt(bool& ok) const {
    ok = Type == Class::Integer;
    return ok ? Internal.Int : 0;
}

const std::string* JSON::heldText() const noexcept {
    return Type == Class::String ? Internal.String : nullptr;
}

bool JSON::toBool() const {
    bool ok;
    return toBool(ok);
}

bool JSON::toBool(bool& ok) const {
    ok = Type == Class::Boolean;
    return ok ? Internal.Bool : false;
}

// The view keeps a bare pointer to the container, so it must not be used after this value is
// destroyed, reassigned or converted to another class.
JSONRange<JSON::ObjectMap> JSON::ObjectRange() {
    return JSONRange<ObjectMap>(Type == Class::Object ? Internal.Map : nullptr);
}

JSONRange<JSON::ArrayList> JSON::ArrayRange() {
    return JSONRange<ArrayList>(Type == Class::Array ? Internal.List : nullptr);
}

JSONRange<const JSON::ObjectMap> JSON::ObjectRange() const {
    return JSONRange<const ObjectMap>(Type == Class::Object ? Internal.Map : nullptr);
}

JSONRange<const JSON::ArrayList> JSON::ArrayRange() const {
    return JSONRange<const ArrayList>(Type == Class::Array ? Internal.List : nullptr);
}

std::string JSON::dump(int depth, const std::string& tab) const {
    // Sized first, then written in place: the text is allocated once at its exact size.
    jsonformat::SizeSink size;
    // Both passes must produce the same bytes, since the second fills a buffer sized by the first;
    // the value must not change between them.
    dumpTo(size, depth, tab);
    std::string out(size.size, '\0');
    jsonformat::WriteSink write{out.data()};
    dumpTo(write, depth, tab);
    return out;
}

template <typename Sink>
void JSON::dumpTo(Sink& sink, int depth, std::string_view tab) const {
    namespace fmt = jsonformat;
    const int inner = fmt::innerDepth(depth);
    switch (Type) {
        case Class::Null:
            fmt::null(sink);
            break;
        case Class::Boolean:
            fmt::boolean(sink, Internal.Bool);
            break;
        case Class::Integer:
            fmt::integer(sink, Internal.Int);
            break;
        case Class::Float:
            fmt::floating(sink, Internal.Float);
            break;
        case Class::String:
            fmt::string(sink, *Internal.String);
            break;
        case Class::Array: {
            fmt::openArray(sink);
            bool first = true;
            for (const JSON& element : *Internal.List) {
                fmt::element(sink, first);
                first = false;
                element.dumpTo(sink, inner, tab);
            }
            fmt::closeArray(sink);
            break;
        }
        case Class::Object: {
            fmt::openObject(sink);
            bool first = true;
            for (const auto& [key, value] : *Internal.Map) {
                fmt::memberKey(sink, first, depth, tab, key);  // held in escaped form already
                first = false;
                value.dumpTo(sink, inner, tab);
            }
            fmt::closeObject(sink, depth, tab);
            break;
        }
    }
}

JSON Array() {
    return JSON::Make(JSON::Class::Array);
}

JSON Object() {
    return JSON::Make(JSON::Class::Object);
}

std::string json_escape(const std::string& text) {
    const std::size_t size = jsonescape::escapedSize(text);
    std::string out(size, '\0');
    // Passing the known size lets a text without escapes be copied in one go. For a"b the size is
    // 4 against 3 bytes of text, so the escaping kernel runs instead.
    jsonescape::escapeInto(out.data(), text, size);
    return out;
}

std::ostream& operator<<(std::ostream& out, const JSON& value) {
    return out << value.dump(1, " ");
}
