/*
 * Binds objects to JSON through one field table per type, whose entries hold a key, a byte offset
 * and functions to read, write and compare. A type's first object sets off RecordTable, which
 * constructs a temporary object and lets its registrations fill the table through the thread-local
 * tRecording; ordinary objects then point at that table. Saving builds a JSON tree from the table,
 * checks it against the list bounds and turns it into text. Loading parses, checks the same bounds
 * and only then copies values into the members, so a refused document changes nothing.
 */
#include "core/serializable.h"

#include "core/file.h"
#include "core/log.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace
{
const JsonValue* FindMember(const JsonValue& object, const std::string& name)
{
    // The first occurrence of a key counts, as a linear scan in document order.
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it)
    {
        const JsonValue& key = it->name;
        // Lengths are compared first and then raw bytes, so a key with a zero character inside is
        // not mistaken for its shorter beginning.
        if (key.GetStringLength() == name.size() && std::memcmp(key.GetString(), name.data(), name.size()) == 0)
            return &it->value;
    }
    return nullptr;
}

// No characters are copied, so the string must stay alive and unchanged for as long as the value
// is used. A member holding "ab", a zero and "cd" is written as "ab".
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

// The parser's words, but for a text cut off at its end (a failed copy, a full disk), whose
// error the parser gives as whatever it expected next. The byte is counted from the file's start,
// skipped bytes before the text included.
std::string ParseFailureReason(const JsonDocument& document, size_t length, const char* what, size_t skipped = 0)
{
    const size_t offset = document.GetErrorOffset();
    const std::string at = " (at byte " + std::to_string(offset + skipped) + ")";
    // Text without any value also fails at its end, but keeps the parser's own message. For
    // example, {"a":1 is 6 bytes long and fails at offset 6, so it is reported as ending early; an
    // error at offset 2 of the same text would keep the parser's words.
    if (offset >= length && document.GetParseError() != rapidjson::kParseErrorDocumentEmpty)
        return std::string("The ") + what + " ends early" + at;
    return std::string(JsonParseErrorText(document.GetParseError())) + at;
}
} // namespace

namespace
{
// The table being recorded on this thread: the type, the object being constructed and the table.
struct Recording
{
    const void* type = nullptr;
    // Null until the first registration of the type arrives, which claims the recording for its
    // object.
    const Serializable* owner = nullptr;
    Serializable::FieldTable* table = nullptr;
};
// Points into the stack frame of the running RecordTable and is null outside one, so it must be
// put back on every way out of that function.
thread_local Recording* tRecording = nullptr;

// A list or object met on the way down, and where it lies: under its parent's key or index.
struct VisitedValue
{
    const JsonValue* value;
    // An index into the visited list, not a pointer, because the list moves its elements as it
    // grows. The root is its own parent at index 0.
    size_t parent;
    const JsonValue* key; // null for an element of a list
    rapidjson::SizeType index;
};

// "layers[3].conditions": the keys and indices from the root down; built only for a reason.
std::string PathOf(const std::vector<VisitedValue>& visited, size_t node)
{
    std::vector<size_t> chain;
    // Climbs from the node to the root, which is left out of the chain; the names are then added
    // in reverse, from the top down.
    for (size_t at = node; at != 0; at = visited[at].parent)
        chain.push_back(at);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    {
        const VisitedValue& step = visited[*it];
        if (step.key)
            path += (path.empty() ? "" : ".") + std::string(step.key->GetString(), step.key->GetStringLength());
        else
            path += "[" + std::to_string(step.index) + "]";
    }
    return path.empty() ? "the document" : path;
}
} // namespace

// Keeps the fields sorted by name and each name unique, which the binary search in Find depends
// on.
void Serializable::FieldTable::Add(Field field)
{
    auto place = std::lower_bound(fields.begin(), fields.end(), field.name,
                                  [](const Field& entry, const std::string& name) { return entry.name < name; });
    // A second field under a name replaces the first.
    if (place != fields.end() && place->name == field.name)
        *place = std::move(field);
    else
        fields.insert(place, std::move(field));
}

const Serializable::Field* Serializable::FieldTable::Find(const std::string& name) const
{
    auto place = std::lower_bound(fields.begin(), fields.end(), name,
                                  [](const Field& entry, const std::string& key) { return entry.name < key; });
    // The search gives the first name not less than the one asked for, so it still has to be
    // checked for equality: looking for "b" among "a" and "c" lands on "c" and returns null.
    return place != fields.end() && place->name == name ? &*place : nullptr;
}

// Runs the type's constructor once with tRecording set, so that the registrations inside report
// their offsets. A member of another description type may start its own RecordTable during that
// construction, so the outer recording is saved here and restored afterwards, like a stack.
Serializable::FieldTable Serializable::RecordTable(const void* type, size_t size, size_t alignment,
                                                   void (*construct)(void*), void (*destroy)(void*))
{
    FieldTable table;
    Recording recording;
    recording.type = type;
    recording.table = &table;
    Recording* outer = tRecording;
    // Allocated before tRecording changes, so a failed allocation leaves an outer recording
    // untouched.
    void* storage = ::operator new(size, std::align_val_t(alignment));
    tRecording = &recording;
    try
    {
        construct(storage);
    }
    catch (...)
    {
        // Without this, tRecording would point at a dead stack frame. The storage is freed without
        // calling destroy, since the object was never fully constructed.
        tRecording = outer;
        ::operator delete(storage, std::align_val_t(alignment));
        throw;
    }
    tRecording = outer;
    // The table survives the object: it holds its own copies of the names, plus offsets and
    // function pointers, and nothing that points into the storage.
    destroy(storage);
    ::operator delete(storage, std::align_val_t(alignment));
    return table;
}

// Decides what a registration does. True means the field went into the table being recorded, and
// that temporary object gets no table pointer; false makes the Registration constructor fetch the
// finished table through TableOf and store its address in the object.
bool Serializable::Record(const void* type, const Serializable* owner, const char* name, std::ptrdiff_t offset,
                          Field (*ops)())
{
    Recording* recording = tRecording;
    // Ordinary constructions leave here, as do nested members of another type while the outer type
    // is being recorded.
    if (!recording || recording->type != type)
        return false;
    // The first registration of the type is the recorded object's own.
    if (!recording->owner)
        recording->owner = owner;
    if (recording->owner != owner)
        return false;
    // The operations depend on the member's type alone, so the name and the offset are filled in
    // afterwards.
    Field field = ops();
    field.name = name;
    field.offset = offset;
    recording->table->Add(std::move(field));
    return true;
}

bool Serializable::operator==(const Serializable& other) const
{
    if (!table)
        return true;
    // Offsets were measured from the Serializable base, so they must be added to this address and
    // not to that of the derived object.
    const char* mine = reinterpret_cast<const char*>(this);
    const char* theirs = reinterpret_cast<const char*>(&other);
    for (const Field& field : table->Fields())
    {
        // Objects of one type share one table, so the same offset serves both sides and no lookup
        // by name is needed.
        if (other.table == table)
        {
            if (!field.equals(mine + field.offset, theirs + field.offset))
                return false;
            continue;
        }
        // Descriptions of other types compare by the fields of the same name and type.
        const Field* match = other.table ? other.table->Find(field.name) : nullptr;
        // Comparing the equals pointers stands in for comparing member types, and must come before
        // the call: the function casts both addresses to its own type.
        if (!match || match->equals != field.equals || !field.equals(mine + field.offset, theirs + match->offset))
            return false;
    }
    return true;
}

// The table drives the loop, not the document: unknown keys are ignored, and a field without a
// member keeps its present value, which is how defaults survive a partial document.
void Serializable::DeserializeObject(const JsonValue& object)
{
    if (!table)
        return;
    char* base = reinterpret_cast<char*>(this);
    for (const Field& field : table->Fields())
    {
        if (const JsonValue* member = FindMember(object, field.name))
            field.read(*member, field.name, base + field.offset);
    }
}

// Takes an object or a list of objects; any other kind changes nothing. The loaders refuse a root
// that is not an object, so the list form serves nested descriptions and direct callers.
void Serializable::Deserialize(const JsonValue& value)
{
    if (value.IsObject())
    {
        DeserializeObject(value);
    }
    else if (value.IsArray() && table)
    {
        // Every object element that holds a field is applied in turn: the last one wins.
        char* base = reinterpret_cast<char*>(this);
        // With [{"a":1},{"b":2},{"a":3}], an int field a is set to 1 and then to 3, and b to 2. An
        // element whose value has the wrong kind does not undo an earlier good one.
        for (const Field& field : table->Fields())
        {
            for (const JsonValue& element : value.GetArray())
            {
                if (!element.IsObject())
                    continue;
                if (const JsonValue* member = FindMember(element, field.name))
                    field.read(*member, field.name, base + field.offset);
            }
        }
    }
}

// The keys refer to the table's names and the strings to this object's own characters. Use the
// tree before the object changes or is destroyed, and while the allocator lives.
JsonValue Serializable::Serialize(JsonAllocator& allocator) const
{
    JsonValue object(rapidjson::kObjectType);
    if (!table)
        return object;
    const char* base = reinterpret_cast<const char*>(this);
    for (const Field& field : table->Fields())
        object.AddMember(JsonValue(rapidjson::StringRef(field.name.c_str(), field.name.size())),
                         field.write(base + field.offset, allocator), allocator);
    return object;
}

// The one way to text for saving, string output and hashing. The caller's text is assigned at the
// very end, so every failure leaves it as it was.
bool Serializable::WriteCompact(std::string& text, std::string* reason) const
{
    JsonAllocator allocator(kJsonPoolChunkSize);
    JsonValue tree = Serialize(allocator);
    // What the loaders would refuse is never written.
    std::string refusal;
    if (!JsonListsWithinBounds(tree, refusal))
    {
        if (reason)
            *reason = refusal;
        return false;
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // The writer stops with false at a NaN or an infinity, which JSON cannot express.
    if (!tree.Accept(writer))
    {
        if (reason)
            *reason = "it holds a number that is not finite";
        return false;
    }
    text.assign(buffer.GetString(), buffer.GetSize());
    return true;
}

bool Serializable::SaveToFile(const char* path) const
{
    // The whole text is made before the file is opened, so a description that cannot be written
    // does not touch the file.
    std::string text;
    if (!WriteCompact(text, nullptr))
        return false;
    // FileWrite takes a signed 32-bit count; a longer text would be cut or turned negative by the
    // cast below.
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return false;
    FILE* file = FileOpen(path, EFileMode::Write);
    if (!file)
        return false;
    bool written = FileWrite(file, text.data(), static_cast<int32_t>(text.size()));
    FileClose(file);
    return written;
}

bool Serializable::ToJsonString(std::string& text, std::string* reason) const { return WriteCompact(text, reason); }

// Hashes the compact text, whose fields come in the table's fixed order. The standard promises the
// same std::hash result only within one run of the program, so the value is not fit for storing.
uint64_t Serializable::Hash() const
{
    std::string text;
    // A description that cannot be written hashes as the empty text: the hash only tells
    // descriptions apart.
    (void)WriteCompact(text, nullptr);
    return std::hash<std::string>{}(text);
}

bool Serializable::ApplyDocument(const JsonValue& root, const char* where, std::string* reason, size_t* fieldsGiven)
{
    if (!root.IsObject())
    {
        if (reason)
            *reason = "it holds no JSON object";
        return false;
    }
    std::string refusal;
    if (!JsonListsWithinBounds(root, refusal))
    {
        // Nothing is read: a list cut short would load as less than was saved.
        LOG_ERROR("Reading %s refused: %s\n", where, refusal.c_str());
        if (reason)
            *reason = refusal;
        return false;
    }
    // Counts by name, whether or not the value is then accepted, and a repeated key counts each
    // time. With fields a and b, {"a":1,"x":2} gives 1. The count is left unset when the document
    // is refused above.
    if (fieldsGiven)
    {
        *fieldsGiven = 0;
        for (const auto& member : root.GetObject())
            *fieldsGiven +=
                table && table->Find(std::string(member.name.GetString(), member.name.GetStringLength())) ? 1 : 0;
    }
    DeserializeObject(root);
    return true;
}

bool Serializable::LoadFromFile(const char* path, std::string* reason, size_t* fieldsGiven)
{
    FILE* file = FileOpen(path, EFileMode::Read);
    if (!file)
    {
        LOG_ERROR("Failed to open file at path %s\n", path);
        if (reason)
            *reason = "it does not open";
        return false;
    }
    int64_t size = 0;
    if (!FileGetSize(file, size))
    {
        FileClose(file);
        if (reason)
            *reason = "its size cannot be read";
        return false;
    }
    // The buffer's byte count, size + 1, must fit a signed 32-bit number.
    MemBlock<char[]> buffer;
    // The extra byte is for the closing zero. A size of exactly 2147483647 is refused too, as one
    // more would not fit; the buffer then stays null and the read below counts as 0.
    if (size < std::numeric_limits<int32_t>::max())
        buffer = MemNewArray<char>(size + 1);
    int32_t read = buffer ? FileRead(file, buffer.get(), static_cast<int32_t>(size)) : 0;
    FileClose(file);
    if (read == 0)
    {
        LOG_ERROR("Failed to read file at path %s\n", path);
        if (reason)
            *reason = size == 0 ? "it is empty" : "it could not be read";
        return false;
    }
    // Ends the text after the bytes really read, not after the size asked for, so a short read
    // does not expose unwritten bytes to the parser.
    buffer[read] = '\0';
    const char* text = SkipByteOrderMark(buffer.get());
    // Kept so that error positions count from the start of the file: a 3-byte mark and an error at
    // offset 10 of the text give byte 13.
    const size_t start = static_cast<size_t>(text - buffer.get());

    JsonAllocator allocator(kJsonPoolChunkSize);
    JsonDocument document(&allocator);
    document.Parse<kJsonParseFlags>(text);
    if (document.HasParseError())
    {
        LogParseFailure(path, text, document.GetParseError());
        if (reason)
            *reason = ParseFailureReason(document, static_cast<size_t>(read) - start, "file", start);
        return false;
    }
    // The document dies with this function, which is fine because the Read functions copy strings
    // into the members.
    return ApplyDocument(document, path, reason, fieldsGiven);
}

// The text must end with a zero. No byte-order mark is skipped here, so error positions need no
// correction.
bool Serializable::LoadFromString(const char* text, std::string* reason)
{
    JsonAllocator allocator(kJsonPoolChunkSize);
    JsonDocument document(&allocator);
    document.Parse<kJsonParseFlags>(text);
    if (document.HasParseError())
    {
        LogParseFailure(text, text, document.GetParseError());
        if (reason)
            *reason = ParseFailureReason(document, std::strlen(text), "text");
        return false;
    }
    return ApplyDocument(document, "a JSON text", reason);
}

// Takes the size before the entry is added: 16383 may still grow to 16384, while 16384 is refused.
std::string ListGrowthRefusal(size_t size)
{
    if (size < kSerializableMaxListLength)
        return {};
    return "A list holds at most " + std::to_string(kSerializableMaxListLength) +
           " entries: a scene with more could not be opened again once saved";
}

bool JsonListsWithinBounds(const JsonValue& root, std::string& reason)
{
    // Walked with a list of its own, not recursion: a document may nest as deep as the parser
    // allowed. Numbers in lists (the vectors) are not entries.
    std::vector<VisitedValue> visited;
    visited.push_back({&root, 0, nullptr, 0});
    size_t entries = 0;
    // The list grows during the loop, so it is walked by index. Parents come before their
    // children, level by level, and the value reference below stays valid because it points into
    // the document, not into the list.
    for (size_t node = 0; node < visited.size(); ++node)
    {
        const JsonValue& value = *visited[node].value;
        if (value.IsArray())
        {
            const size_t size = value.Size();
            // Numbers do count here: a list of 16385 numbers is refused even though none of them
            // adds to the total below.
            if (size > kSerializableMaxListLength)
            {
                reason = "the list \"" + PathOf(visited, node) + "\" holds " + std::to_string(size) +
                         " entries, more than the " + std::to_string(kSerializableMaxListLength) + " a list may hold";
                return false;
            }
            for (rapidjson::SizeType i = 0; i < value.Size(); ++i)
            {
                const JsonValue& element = value[i];
                if (element.IsNumber())
                    continue;
                // The total runs over the whole document. In [["a","b"],[1,2]] it reaches 4: two
                // inner lists and two strings. Four lists of 16384 strings under object keys make
                // 65536 and pass; one more string is refused.
                if (++entries > kSerializableMaxListEntries)
                {
                    reason = "the lists hold more than " + std::to_string(kSerializableMaxListEntries) +
                             " entries in all (the last in \"" + PathOf(visited, node) + "\")";
                    return false;
                }
                if (element.IsArray() || element.IsObject())
                    visited.push_back({&element, node, nullptr, i});
            }
        }
        else if (value.IsObject())
        {
            const size_t size = value.MemberCount();
            if (size > kSerializableMaxListLength)
            {
                reason = "the object \"" + PathOf(visited, node) + "\" holds " + std::to_string(size) +
                         " keys, more than the " + std::to_string(kSerializableMaxListLength) + " an object may hold";
                return false;
            }
            // Members of an object do not add to the total; just the lists and objects among them
            // are queued, with the key kept for the path.
            for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it)
                if (it->value.IsArray() || it->value.IsObject())
                    visited.push_back({&it->value, node, &it->name, 0});
        }
    }
    return true;
}

namespace serialization
{
// For a field "size", both 5 and {"size":5} give 5. An object without that key is returned whole,
// which nested descriptions need; such a description must not have a field named like the one that
// holds it, or that inner value is taken for the whole.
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
    // A number with a fraction part, such as 3.0, or one outside 32 bits, such as 3000000000, is
    // not an int here and leaves the member alone.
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
    // Cuts at the first zero character, as StringRefValue does on writing, so both directions
    // agree on where a string ends.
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
    // Filled apart from the member, so a bad element halfway leaves the old vector whole instead
    // of mixing old and new.
    Vec value;
    for (int i = 0; i < N; ++i)
    {
        const JsonValue& element = source[static_cast<rapidjson::SizeType>(i)];
        // Unlike a single float, whole numbers are accepted here: [1, 2.5] is a valid pair, while
        // [1, "x"] is refused.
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
    // Resizing keeps the entries already there, and one that is not a string leaves its place
    // unchanged: reading ["x", 5, "z"] over "a", "b" gives "x", "b", "z".
    member.resize(source.Size());
    for (rapidjson::SizeType i = 0; i < source.Size(); ++i)
        Read(source[i], member[i]);
}

void Read(const JsonValue& source, StringListMap& member)
{
    if (!source.IsObject() || source.MemberCount() > kSerializableMaxListLength)
        return;
    // All lists are checked before any is read, so a refusal cannot leave the map half updated.
    for (auto it = source.MemberBegin(); it != source.MemberEnd(); ++it)
    {
        if (it->value.IsArray() && it->value.Size() > kSerializableMaxListLength)
            return;
    }
    // Merges into the map: keys absent from the document stay. A repeated key is read again over
    // the same list, so its last list decides the length, and a new key whose value is not a list
    // gets an empty one.
    for (auto it = source.MemberBegin(); it != source.MemberEnd(); ++it)
    {
        std::vector<std::string>& list = member[std::string(it->name.GetString(), it->name.GetStringLength())];
        Read(it->value, list);
    }
}

JsonValue Write(int member, JsonAllocator&) { return JsonValue(member); }

JsonValue Write(bool member, JsonAllocator&) { return JsonValue(member); }

// Stored as a double so that 1 is written as 1.0; the float reader would ignore a plain 1.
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
    // The map iterates in key order, so equal maps give the same text. Keys are passed with their
    // length and keep any zero character, unlike the strings in the lists.
    for (const auto& [key, list] : member)
        object.AddMember(JsonValue(rapidjson::StringRef(key.c_str(), key.size())), Write(list, allocator), allocator);
    return object;
}
} // namespace serialization
