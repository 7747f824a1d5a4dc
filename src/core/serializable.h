#pragma once

#include "core/json.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

using StringListMap = std::map<std::string, std::vector<std::string>>;

// Lists (and the keys of a string-list map) longer than this are refused: a scene or catalogue
// holds far fewer (a thousand layers is a large scene), and it keeps a small file from filling
// memory once per copy of the description. A document is also refused when its lists hold more
// than kSerializableMaxListEntries entries in all. The loaders fail aloud on either; Deserialize
// alone leaves such a list as it was.
constexpr size_t kSerializableMaxListLength = 16384;
constexpr size_t kSerializableMaxListEntries = 65536;

// Base of every JSON-bound description. Each field is declared with SERIALIZABLE_FIELD, which
// describes it once per description type: its JSON key, where it lies in an object of the type
// and how its type is read, written and compared. Every object points at its type's table, so
// copies and comparisons touch the values alone.
class Serializable
{
public:
    // One field of a description type.
    struct Field
    {
        std::string name;
        // From the object's Serializable base to the member.
        std::ptrdiff_t offset = 0;
        // The member's type: the value given under the field's name (or an object holding that
        // name again), written, and compared with the same member of another object of the type.
        void (*read)(const JsonValue& value, const std::string& name, void* member) = nullptr;
        JsonValue (*write)(const void* member, JsonAllocator& allocator) = nullptr;
        bool (*equals)(const void* left, const void* right) = nullptr;
    };

    // The fields of one type, in the byte order of their names: the order they are written,
    // compared and read in. Made once, from a first object of the type, and never changed.
    class FieldTable
    {
    public:
        void Add(Field field);
        const Field* Find(const std::string& name) const;
        const std::vector<Field>& Fields() const { return fields; }

    private:
        std::vector<Field> fields;
    };

    // Declared right after a field, its construction points the object at its type's table,
    // which the type's first object fills.
    class Registration
    {
    public:
        template <typename Owner, typename T>
        Registration(Owner* owner, const char* name, T& member);
        Registration(const Registration&) {}
        Registration& operator=(const Registration&) { return *this; }
    };

    Serializable() = default;
    Serializable(const Serializable& other) = default;
    Serializable& operator=(const Serializable& other) = default;
    virtual ~Serializable() = default;

    bool operator==(const Serializable& other) const;
    bool operator!=(const Serializable& other) const { return !(*this == other); }

    void Deserialize(const JsonValue& value);
    JsonValue Serialize(JsonAllocator& allocator) const;

    // The loaders and writers take an optional reason, set when they fail.
    [[nodiscard]] bool SaveToFile(const char* path) const;
    // False when the description cannot be written (a non-finite float) or would not load back
    // (a list past the bounds); the text is then kept.
    [[nodiscard]] bool ToJsonString(std::string& text, std::string* reason = nullptr) const;
    uint64_t Hash() const;
    // A UTF-8 byte-order mark at the file's start is skipped; the writers write none.
    // fieldsGiven, when given, counts the root's members that name a field of the description.
    [[nodiscard]] bool LoadFromFile(const char* path, std::string* reason = nullptr, size_t* fieldsGiven = nullptr);
    [[nodiscard]] bool LoadFromString(const char* text, std::string* reason = nullptr);

    // The table of a description type, made by constructing one object of it (thread-safe, once).
    // A description type derives from Serializable directly.
    template <typename Owner>
    static const FieldTable& TableOf();

private:
    [[nodiscard]] bool WriteCompact(std::string& text, std::string* reason) const;
    void DeserializeObject(const JsonValue& object);
    bool ApplyDocument(const JsonValue& root, const char* where, std::string* reason, size_t* fieldsGiven = nullptr);

    template <typename Owner>
    static const void* TypeTag()
    {
        static const char tag = 0;
        return &tag;
    }
    // Constructs and destroys one object of the type in storage of its own, with the type's
    // registrations recording into the table; objects nested in it fill their own types' tables.
    static FieldTable RecordTable(const void* type, size_t size, size_t alignment, void (*construct)(void*),
                                  void (*destroy)(void*));
    // True when a table of this type is being recorded on this thread and the field was recorded.
    // The member type's operations come as a function, so other constructions build nothing.
    static bool Record(const void* type, const Serializable* owner, const char* name, std::ptrdiff_t offset,
                       Field (*ops)());

    const FieldTable* table = nullptr;
};

// Declares a field with its default and describes it under its JSON key.
#define SERIALIZABLE_FIELD(Type, member, key, ...) \
    Type member{__VA_ARGS__};                      \
    Serializable::Registration member##Registration { this, key, member }

// Empty when a list of `size` entries may take one more; otherwise why not, in words for the user.
std::string ListGrowthRefusal(size_t size);

// Whether a JSON document stays within the list bounds: every array and object holds at most
// kSerializableMaxListLength entries and the arrays at most kSerializableMaxListEntries in all.
// False with a reason naming the first list past a bound ("layers[3].conditions").
[[nodiscard]] bool JsonListsWithinBounds(const JsonValue& root, std::string& reason);

namespace serialization
{
template <typename T>
struct IsDescriptionList : std::false_type
{
};
template <typename T>
struct IsDescriptionList<std::vector<T>> : std::is_base_of<Serializable, T>
{
};

// A field may be given directly or one level deeper, as an object holding its own key.
const JsonValue& PickSource(const JsonValue& value, const std::string& name);

void Read(const JsonValue& source, int& member);
void Read(const JsonValue& source, bool& member);
void Read(const JsonValue& source, float& member);
void Read(const JsonValue& source, std::string& member);
void Read(const JsonValue& source, glm::vec2& member);
void Read(const JsonValue& source, glm::vec3& member);
void Read(const JsonValue& source, std::vector<std::string>& member);
void Read(const JsonValue& source, StringListMap& member);

JsonValue Write(int member, JsonAllocator& allocator);
JsonValue Write(bool member, JsonAllocator& allocator);
JsonValue Write(float member, JsonAllocator& allocator);
JsonValue Write(const std::string& member, JsonAllocator& allocator);
JsonValue Write(const glm::vec2& member, JsonAllocator& allocator);
JsonValue Write(const glm::vec3& member, JsonAllocator& allocator);
JsonValue Write(const std::vector<std::string>& member, JsonAllocator& allocator);
JsonValue Write(const StringListMap& member, JsonAllocator& allocator);

template <typename T>
void ReadAny(const JsonValue& source, T& member)
{
    if constexpr (std::is_base_of_v<Serializable, T>)
    {
        member.Deserialize(source);
    }
    else if constexpr (IsDescriptionList<T>::value)
    {
        if (!source.IsArray() || source.Size() > kSerializableMaxListLength)
            return;
        member.resize(source.Size());
        for (rapidjson::SizeType i = 0; i < source.Size(); ++i)
            member[i].Deserialize(source[i]);
    }
    else
    {
        Read(source, member);
    }
}

template <typename T>
JsonValue WriteAny(const T& member, JsonAllocator& allocator)
{
    if constexpr (std::is_base_of_v<Serializable, T>)
    {
        return member.Serialize(allocator);
    }
    else if constexpr (IsDescriptionList<T>::value)
    {
        JsonValue array(rapidjson::kArrayType);
        array.Reserve(static_cast<rapidjson::SizeType>(member.size()), allocator);
        for (const auto& element : member)
            array.PushBack(element.Serialize(allocator), allocator);
        return array;
    }
    else
    {
        return Write(member, allocator);
    }
}

// Floats compare with ==, so NaN equals nothing; descriptions compare field by field.
template <typename T>
bool EqualsAny(const T& left, const T& right)
{
    if constexpr (std::is_base_of_v<Serializable, T>)
    {
        return left == right;
    }
    else if constexpr (IsDescriptionList<T>::value)
    {
        if (left.size() != right.size())
            return false;
        for (size_t i = 0; i < left.size(); ++i)
        {
            if (!(left[i] == right[i]))
                return false;
        }
        return true;
    }
    else
    {
        return left == right;
    }
}
} // namespace serialization

namespace serialization
{
template <typename T>
Serializable::Field FieldOps()
{
    Serializable::Field field;
    field.read = [](const JsonValue& value, const std::string& name, void* member) {
        ReadAny(PickSource(value, name), *static_cast<T*>(member));
    };
    field.write = [](const void* member, JsonAllocator& allocator) {
        return WriteAny(*static_cast<const T*>(member), allocator);
    };
    field.equals = [](const void* left, const void* right) {
        return EqualsAny(*static_cast<const T*>(left), *static_cast<const T*>(right));
    };
    return field;
}
} // namespace serialization

template <typename Owner, typename T>
Serializable::Registration::Registration(Owner* owner, const char* name, T& member)
{
    Serializable* base = owner;
    const std::ptrdiff_t offset = reinterpret_cast<char*>(&member) - reinterpret_cast<char*>(base);
    if (!Record(TypeTag<Owner>(), base, name, offset, &serialization::FieldOps<T>))
        base->table = &TableOf<Owner>();
}

template <typename Owner>
const Serializable::FieldTable& Serializable::TableOf()
{
    static const FieldTable table = RecordTable(
        TypeTag<Owner>(), sizeof(Owner), alignof(Owner), [](void* place) { new (place) Owner(); },
        [](void* place) { static_cast<Owner*>(place)->~Owner(); });
    return table;
}
