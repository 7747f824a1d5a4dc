#pragma once

#include "core/json.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

using StringListMap = std::map<std::string, std::vector<std::string>>;

// Lists (and the keys of a string-list map) longer than this load as values of the wrong kind:
// far above what a scene or catalogue holds, it keeps a small file from filling memory, once per
// copy of the description.
constexpr size_t kSerializableMaxListLength = 1024;

// Base of every JSON-bound description. Each field registers a binding to itself under its
// JSON key; reading, writing, comparing and copying all go through those bindings, so a copy
// always carries bindings to its own members.
class Serializable
{
public:
    class SerializationCallbackBase
    {
    public:
        virtual ~SerializationCallbackBase() = default;
        virtual void Deserialize(const JsonValue& value) = 0;
        virtual JsonValue Serialize(JsonAllocator& allocator) const = 0;
        virtual bool Equals(const SerializationCallbackBase& other) const = 0;
        virtual SerializationCallbackBase* Clone(Serializable* owner) const = 0;
    };

    template <typename T>
    class SerializationCallback;

    // Declared right after a field, its construction registers the field's binding. Copies
    // register nothing: the Serializable copy gives them bindings of their own.
    class Registration
    {
    public:
        template <typename T>
        Registration(Serializable* owner, const char* name, T& member);
        Registration(const Registration&) {}
        Registration& operator=(const Registration&) { return *this; }
    };

    Serializable() = default;
    Serializable(const Serializable& other);
    Serializable& operator=(const Serializable& other);
    virtual ~Serializable() = default;

    void RegisterField(const std::string& name, std::shared_ptr<SerializationCallbackBase> binding);

    bool operator==(const Serializable& other) const;
    bool operator!=(const Serializable& other) const { return !(*this == other); }

    void Deserialize(const JsonValue& value);
    JsonValue Serialize(JsonAllocator& allocator) const;

    [[nodiscard]] bool SaveToFile(const char* path) const;
    // False when the description cannot be written (a non-finite float); the text is then kept.
    [[nodiscard]] bool ToJsonString(std::string& text) const;
    uint64_t Hash() const;
    [[nodiscard]] bool LoadFromFile(const char* path);
    [[nodiscard]] bool LoadFromString(const char* text);

private:
    [[nodiscard]] bool WriteCompact(std::string& text) const;
    void DeserializeObject(const JsonValue& object);

    std::map<std::string, std::shared_ptr<SerializationCallbackBase>> fields;
};

// Declares a field with its default and registers it under its JSON key.
#define SERIALIZABLE_FIELD(Type, member, key, ...)                                             \
    Type member{__VA_ARGS__};                                                                  \
    Serializable::Registration member##Registration{this, key, member}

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

template <typename T>
class Serializable::SerializationCallback final : public Serializable::SerializationCallbackBase
{
public:
    SerializationCallback(std::string name, Serializable* owner, std::ptrdiff_t memberOffset)
        : name(std::move(name)), owner(owner), memberOffset(memberOffset)
    {
    }

    void Deserialize(const JsonValue& value) override
    {
        serialization::ReadAny(serialization::PickSource(value, name), Member());
    }

    JsonValue Serialize(JsonAllocator& allocator) const override
    {
        return serialization::WriteAny(Member(), allocator);
    }

    bool Equals(const SerializationCallbackBase& other) const override
    {
        auto* typed = dynamic_cast<const SerializationCallback<T>*>(&other);
        return typed && serialization::EqualsAny(Member(), typed->Member());
    }

    SerializationCallbackBase* Clone(Serializable* newOwner) const override
    {
        return new SerializationCallback<T>(name, newOwner, memberOffset);
    }

private:
    // The member's position within its owner, so a clone serves the same member of a copy.
    T& Member() const { return *reinterpret_cast<T*>(reinterpret_cast<char*>(owner) + memberOffset); }

    std::string name;
    Serializable* owner;
    std::ptrdiff_t memberOffset;
};

template <typename T>
Serializable::Registration::Registration(Serializable* owner, const char* name, T& member)
{
    std::ptrdiff_t offset = reinterpret_cast<char*>(&member) - reinterpret_cast<char*>(owner);
    owner->RegisterField(name, std::make_shared<SerializationCallback<T>>(name, owner, offset));
}
