#include "core/serializable.h"

#include "core/file.h"
#include "core/log.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace
{
const JsonValue* FindMember(const JsonValue& object, const std::string& name)
{
    // The first occurrence of a key counts, as a linear scan in document order.
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it)
    {
        const JsonValue& key = it->name;
        if (key.GetStringLength() == name.size() && std::memcmp(key.GetString(), name.data(), name.size()) == 0)
            return &it->value;
    }
    return nullptr;
}

JsonValue StringRefValue(const std::string& text)
{
    // Text ends at its first zero character; the value refers to the member's own characters.
    return JsonValue(rapidjson::StringRef(text.c_str(), std::strlen(text.c_str())));
}

void LogParseFailure(const char* where, const char* text, rapidjson::ParseErrorCode code)
{
    LOG_ERROR("Parsing %s failed with error code: %s\n", where, JsonParseErrorText(code));
    LOG_ERROR("Document dump:\n%s\n", text);
}
} // namespace

Serializable::Serializable(const Serializable& other)
{
    for (const auto& [name, binding] : other.fields)
        fields[name] = std::shared_ptr<SerializationCallbackBase>(binding->Clone(this));
}

Serializable& Serializable::operator=(const Serializable& other)
{
    if (this == &other)
        return *this;
    fields.clear();
    for (const auto& [name, binding] : other.fields)
        fields[name] = std::shared_ptr<SerializationCallbackBase>(binding->Clone(this));
    return *this;
}

void Serializable::RegisterField(const std::string& name, std::shared_ptr<SerializationCallbackBase> binding)
{
    fields[name] = std::move(binding);
}

bool Serializable::operator==(const Serializable& other) const
{
    for (const auto& [name, binding] : fields)
    {
        auto it = other.fields.find(name);
        if (it == other.fields.end() || !it->second->Equals(*binding))
            return false;
    }
    return true;
}

void Serializable::DeserializeObject(const JsonValue& object)
{
    for (const auto& [name, binding] : fields)
    {
        if (const JsonValue* member = FindMember(object, name))
            binding->Deserialize(*member);
    }
}

void Serializable::Deserialize(const JsonValue& value)
{
    if (value.IsObject())
    {
        DeserializeObject(value);
    }
    else if (value.IsArray())
    {
        // Every object element that holds a field is applied in turn: the last one wins.
        for (const auto& [name, binding] : fields)
        {
            for (const JsonValue& element : value.GetArray())
            {
                if (!element.IsObject())
                    continue;
                if (const JsonValue* member = FindMember(element, name))
                    binding->Deserialize(*member);
            }
        }
    }
}

JsonValue Serializable::Serialize(JsonAllocator& allocator) const
{
    JsonValue object(rapidjson::kObjectType);
    for (const auto& [name, binding] : fields)
        object.AddMember(JsonValue(rapidjson::StringRef(name.c_str(), name.size())), binding->Serialize(allocator),
                         allocator);
    return object;
}

bool Serializable::WriteCompact(std::string& text) const
{
    JsonAllocator allocator(kJsonPoolChunkSize);
    JsonValue tree = Serialize(allocator);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    if (!tree.Accept(writer))
        return false;
    text.assign(buffer.GetString(), buffer.GetSize());
    return true;
}

bool Serializable::SaveToFile(const char* path) const
{
    std::string text;
    if (!WriteCompact(text))
        return false;
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return false;
    FILE* file = FileOpen(path, EFileMode::Write);
    if (!file)
        return false;
    bool written = FileWrite(file, text.data(), static_cast<int32_t>(text.size()));
    FileClose(file);
    return written;
}

bool Serializable::ToJsonString(std::string& text) const { return WriteCompact(text); }

uint64_t Serializable::Hash() const
{
    std::string text;
    // A description that cannot be written hashes as the empty text: the hash only tells
    // descriptions apart.
    (void)WriteCompact(text);
    return std::hash<std::string>{}(text);
}

bool Serializable::LoadFromFile(const char* path)
{
    FILE* file = FileOpen(path, EFileMode::Read);
    if (!file)
    {
        LOG_ERROR("Failed to open file at path %s\n", path);
        return false;
    }
    int64_t size = 0;
    if (!FileGetSize(file, size))
    {
        FileClose(file);
        return false;
    }
    // The buffer's byte count, size + 1, must fit a signed 32-bit number.
    char* buffer = nullptr;
    if (size < std::numeric_limits<int32_t>::max())
        buffer = static_cast<char*>(MemAlloc(static_cast<int32_t>(size) + 1));
    int32_t read = buffer ? FileRead(file, buffer, static_cast<int32_t>(size)) : 0;
    FileClose(file);
    if (read == 0)
    {
        LOG_ERROR("Failed to read file at path %s\n", path);
        MemFree(buffer);
        return false;
    }
    buffer[read] = '\0';

    JsonAllocator allocator(kJsonPoolChunkSize);
    JsonDocument document(&allocator);
    document.Parse<kJsonParseFlags>(buffer);
    if (document.HasParseError())
    {
        LogParseFailure(path, buffer, document.GetParseError());
        MemFree(buffer);
        return false;
    }
    MemFree(buffer);
    if (!document.IsObject())
        return false;
    DeserializeObject(document);
    return true;
}

bool Serializable::LoadFromString(const char* text)
{
    JsonAllocator allocator(kJsonPoolChunkSize);
    JsonDocument document(&allocator);
    document.Parse<kJsonParseFlags>(text);
    if (document.HasParseError())
    {
        LogParseFailure(text, text, document.GetParseError());
        return false;
    }
    if (!document.IsObject())
        return false;
    DeserializeObject(document);
    return true;
}

namespace serialization
{
const JsonValue& PickSource(const JsonValue& value, const std::string& name)
{
    if (value.IsObject())
    {
        if (const JsonValue* member = FindMember(value, name))
            return *member;
    }
    return value;
}

void Read(const JsonValue& source, int& member)
{
    if (source.IsInt())
        member = source.GetInt();
}

void Read(const JsonValue& source, bool& member)
{
    if (source.IsBool())
        member = source.GetBool();
}

void Read(const JsonValue& source, float& member)
{
    // Only numbers written with a fraction or exponent; one beyond the float range would make
    // the description unsavable, so it counts as a value of the wrong kind.
    if (!source.IsDouble())
        return;
    float value = static_cast<float>(source.GetDouble());
    if (std::isfinite(value))
        member = value;
}

void Read(const JsonValue& source, std::string& member)
{
    if (source.IsString())
        member.assign(source.GetString(), std::strlen(source.GetString()));
}

namespace
{
template <int N, typename Vec>
void ReadVector(const JsonValue& source, Vec& member)
{
    if (!source.IsArray() || source.Size() != N)
        return;
    Vec value;
    for (int i = 0; i < N; ++i)
    {
        const JsonValue& element = source[static_cast<rapidjson::SizeType>(i)];
        if (!element.IsNumber())
            return;
        // As for single floats: a number beyond the float range would make the description
        // unsavable.
        value[i] = static_cast<float>(element.GetDouble());
        if (!std::isfinite(value[i]))
            return;
    }
    member = value;
}

template <int N, typename Vec>
JsonValue WriteVector(const Vec& member, JsonAllocator& allocator)
{
    JsonValue array(rapidjson::kArrayType);
    array.Reserve(N, allocator);
    for (int i = 0; i < N; ++i)
        array.PushBack(JsonValue(static_cast<double>(member[i])), allocator);
    return array;
}
} // namespace

void Read(const JsonValue& source, glm::vec2& member) { ReadVector<2>(source, member); }

void Read(const JsonValue& source, glm::vec3& member) { ReadVector<3>(source, member); }

void Read(const JsonValue& source, std::vector<std::string>& member)
{
    if (!source.IsArray() || source.Size() > kSerializableMaxListLength)
        return;
    member.resize(source.Size());
    for (rapidjson::SizeType i = 0; i < source.Size(); ++i)
        Read(source[i], member[i]);
}

void Read(const JsonValue& source, StringListMap& member)
{
    if (!source.IsObject() || source.MemberCount() > kSerializableMaxListLength)
        return;
    for (auto it = source.MemberBegin(); it != source.MemberEnd(); ++it)
    {
        if (it->value.IsArray() && it->value.Size() > kSerializableMaxListLength)
            return;
    }
    for (auto it = source.MemberBegin(); it != source.MemberEnd(); ++it)
    {
        std::vector<std::string>& list = member[std::string(it->name.GetString(), it->name.GetStringLength())];
        Read(it->value, list);
    }
}

JsonValue Write(int member, JsonAllocator&) { return JsonValue(member); }

JsonValue Write(bool member, JsonAllocator&) { return JsonValue(member); }

JsonValue Write(float member, JsonAllocator&) { return JsonValue(static_cast<double>(member)); }

JsonValue Write(const std::string& member, JsonAllocator&) { return StringRefValue(member); }

JsonValue Write(const glm::vec2& member, JsonAllocator& allocator) { return WriteVector<2>(member, allocator); }

JsonValue Write(const glm::vec3& member, JsonAllocator& allocator) { return WriteVector<3>(member, allocator); }

JsonValue Write(const std::vector<std::string>& member, JsonAllocator& allocator)
{
    JsonValue array(rapidjson::kArrayType);
    array.Reserve(static_cast<rapidjson::SizeType>(member.size()), allocator);
    for (const std::string& text : member)
        array.PushBack(StringRefValue(text), allocator);
    return array;
}

JsonValue Write(const StringListMap& member, JsonAllocator& allocator)
{
    JsonValue object(rapidjson::kObjectType);
    for (const auto& [key, list] : member)
        object.AddMember(JsonValue(rapidjson::StringRef(key.c_str(), key.size())), Write(list, allocator), allocator);
    return object;
}
} // namespace serialization
