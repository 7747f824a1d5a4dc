#include "scene/matcher.h"

#include "core/log.h"
#include "core/memory.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include <re2/re2.h>

namespace
{
Matcher* NewNode(EMatcherType type)
{
    auto* node = static_cast<Matcher*>(MemAlloc(static_cast<int32_t>(sizeof(Matcher))));
    if (node)
        node->type = type;
    return node;
}

// A zero-terminated copy that ends at the first zero byte of its source; null reads as empty.
char* CopyText(const char* text)
{
    if (!text)
        text = "";
    size_t length = std::strlen(text);
    if (length >= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return nullptr;
    auto* copy = static_cast<char*>(MemAlloc(static_cast<int32_t>(length + 1)));
    if (copy)
        MemCopy(text, copy, static_cast<int32_t>(length));
    return copy;
}

const char* TextOf(const char* text) { return text ? text : ""; }

// strtod's reading: leading blanks skipped, the longest numeric prefix taken, the rest ignored.
// No prefix, or a value outside the range of a double, does not convert.
bool TextToNumber(const char* text, double& number)
{
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text, &end);
    if (end == text || errno == ERANGE)
        return false;
    number = value;
    return true;
}

bool IsGroup(EMatcherType type)
{
    return type == EMatcherType::Any || type == EMatcherType::None || type == EMatcherType::All;
}

Matcher* CreateGroup(EMatcherType type, const std::vector<Matcher*>& children)
{
    Matcher* node = NewNode(type);
    if (!node)
    {
        for (Matcher* child : children)
            MatcherFree(child);
        return nullptr;
    }
    size_t count = children.size();
    MatcherGroup& group = node->group;
    if (count <= static_cast<size_t>(kMatcherInlineChildren))
    {
        group.begin = group.room;
    }
    else
    {
        size_t bytes = count * sizeof(Matcher*);
        if (bytes > static_cast<size_t>(std::numeric_limits<int32_t>::max()) ||
            !(group.begin = static_cast<Matcher**>(MemAlloc(static_cast<int32_t>(bytes)))))
        {
            LOG_ERROR("Matcher group of %zu conditions is too large\n", count);
            for (Matcher* child : children)
                MatcherFree(child);
            MemFree(node);
            return nullptr;
        }
    }
    for (size_t i = 0; i < count; ++i)
        group.begin[i] = children[i];
    group.end = group.begin + count;
    group.capacityEnd =
        count <= static_cast<size_t>(kMatcherInlineChildren) ? group.room + kMatcherInlineChildren : group.end;
    return node;
}

// The text of a leaf's key; null for groups and nodes of no known type.
const char* LeafKey(const Matcher& node)
{
    switch (node.type)
    {
    case EMatcherType::Equals:
        return TextOf(node.equals.key);
    case EMatcherType::Exists:
        return TextOf(node.exists.key);
    case EMatcherType::Range:
        return TextOf(node.range.key);
    case EMatcherType::Regex:
        return TextOf(node.regex.key);
    default:
        return nullptr;
    }
}

// A leaf's key, read by its name.
struct LeafName
{
    const char* name;

    template <typename Properties, typename Value>
    bool Find(const Properties& properties, Value& value) const
    {
        return properties.Find(std::string_view(TextOf(name)), value);
    }

    // The text and the number under the key, in one pass over the tags where it can be.
    TileValues Values(const MatcherStringProperties& strings, const MatcherNumericProperties& numbers) const
    {
        const TileFeatureStore* store = strings.Store();
        if (store && store->Ranked())
            return TileFindValues(TileKey(*store, TextOf(name)), strings, numbers);
        return TileFindValues(TileKey(TextOf(name)), strings, numbers);
    }
};

bool HasKey(const MatcherStringProperties& strings, const MatcherNumericProperties& numbers, const LeafName& key)
{
    const TileValues values = key.Values(strings, numbers);
    return values.hasText || values.hasNumber;
}

// A text property compares as a zero-terminated text: up to its first NUL byte.
std::string_view UpToNul(TileText text)
{
    const void* nul = std::memchr(text.data(), '\0', text.size());
    return std::string_view(text.data(),
                            nul ? static_cast<size_t>(static_cast<const char*>(nul) - text.data()) : text.size());
}

bool TextEquals(TileText text, const char* expected)
{
    return MatcherTextEquals(text, expected, static_cast<uint32_t>(std::strlen(expected)));
}

// A range's condition on a text: the number the text begins with. Read by name and by rank alike;
// out of the walk of the groups, which then saves few registers a level, as the pattern below.
[[gnu::noinline]] bool TextInRange(TileText text, double min, double max)
{
    double value = 0.0;
    return TextToNumber(std::string(UpToNul(text)).c_str(), value) && min <= value && value <= max;
}

// A pattern's condition on a text, read by name and by rank alike.
[[gnu::noinline]] bool TextMatches(const MatcherRegex& leaf, TileText text)
{
    return leaf.compiled && text.size() <= kMatcherMaxRegexLength &&
           RE2::FullMatch(re2::StringPiece(text.data(), text.size()), *static_cast<const RE2*>(leaf.compiled));
}

bool EvaluateEquals(const MatcherEquals& leaf, const LeafName& key, const MatcherStringProperties& strings,
                    const MatcherNumericProperties& numbers)
{
    // A value that is no number equals no number property: that one need not be read.
    if (!leaf.isTrue && !leaf.hasNumber)
    {
        TileText text;
        return key.Find(strings, text) && TextEquals(text, TextOf(leaf.value));
    }
    const TileValues values = key.Values(strings, numbers);
    if (values.hasText && TextEquals(values.text, leaf.isTrue ? "true" : TextOf(leaf.value)))
        return true;
    if (!values.hasNumber)
        return false;
    if (leaf.isTrue)
        return values.number == 1.0;
    return leaf.number == values.number;
}

bool EvaluateRange(const MatcherRange& leaf, const LeafName& key, const MatcherStringProperties& strings,
                   const MatcherNumericProperties& numbers)
{
    const TileValues values = key.Values(strings, numbers);
    if (values.hasText)
        return TextInRange(values.text, leaf.min, leaf.max);
    return values.hasNumber && leaf.min <= values.number && values.number <= leaf.max;
}

bool EvaluateRegex(const MatcherRegex& leaf, const LeafName& key, const MatcherStringProperties& strings)
{
    TileText text;
    return key.Find(strings, text) && TextMatches(leaf, text);
}

bool Evaluate(const Matcher* node, const MatcherStringProperties& strings, const MatcherNumericProperties& numbers)
{
    if (!node)
        return true;
    switch (node->type)
    {
    case EMatcherType::Any:
        if (node->group.begin == node->group.end)
            return true;
        for (Matcher** child = node->group.begin; child != node->group.end; ++child)
            if (Evaluate(*child, strings, numbers))
                return true;
        return false;
    case EMatcherType::None:
        for (Matcher** child = node->group.begin; child != node->group.end; ++child)
            if (Evaluate(*child, strings, numbers))
                return false;
        return true;
    case EMatcherType::All:
        for (Matcher** child = node->group.begin; child != node->group.end; ++child)
            if (!Evaluate(*child, strings, numbers))
                return false;
        return true;
    case EMatcherType::Equals:
        return EvaluateEquals(node->equals, LeafName{node->equals.key}, strings, numbers);
    case EMatcherType::Exists:
        return HasKey(strings, numbers, LeafName{node->exists.key});
    case EMatcherType::Range:
        return EvaluateRange(node->range, LeafName{node->range.key}, strings, numbers);
    case EMatcherType::Regex:
        return EvaluateRegex(node->regex, LeafName{node->regex.key}, strings);
    }
    return false;
}

using EStep = MatcherKeys::EStep;
using Step = MatcherKeys::Step;

Step Constant(bool holds)
{
    Step step;
    step.kind = holds ? EStep::True : EStep::False;
    return step;
}

// A leaf's step: what it compares, held inline, and its key's rank in a ranked store.
Step LeafStep(const Matcher& node, const TileKey& key)
{
    Step step;
    step.leaf = &node;
    if (!key.Store())
    {
        step.kind = EStep::ByName;
        return step;
    }
    step.rank = key.Index();
    switch (node.type)
    {
    case EMatcherType::Equals:
    {
        const MatcherEquals& equals = node.equals;
        step.kind = equals.isTrue || equals.hasNumber ? EStep::EqualsTextOrNumber : EStep::EqualsText;
        step.text = equals.isTrue ? "true" : TextOf(equals.value);
        step.textSize = static_cast<uint32_t>(std::strlen(step.text));
        step.number = equals.isTrue ? 1.0 : equals.number;
        break;
    }
    case EMatcherType::Exists:
        step.kind = EStep::Exists;
        break;
    case EMatcherType::Range:
        step.kind = EStep::Range;
        step.number = node.range.min;
        step.max = node.range.max;
        break;
    default:
        step.kind = EStep::Regex;
        break;
    }
    return step;
}

// Marks the layer's values that equal an Equals step in keys.holds; false, marking nothing, when
// none does. Each value is compared once here rather than once for each feature that holds it.
bool MarkEquals(Step& step, const TileFeatureStore& store, std::vector<uint64_t>& holds)
{
    const uint32_t count = static_cast<uint32_t>(store.values.size());
    const size_t at = holds.size();
    holds.resize(at + (count + 63) / 64);
    uint64_t* marks = holds.data() + at;
    const uint32_t* starts = store.values.data();
    const char* bytes = store.valueBytes.data();
    const uint32_t size = static_cast<uint32_t>(store.valueBytes.size());
    // Any value's bytes read as a text: texts and numbers lie mixed in the table, so the kind is
    // tested after the text, not branched on before it. A value ends where the next starts.
    for (uint32_t value = 0; value < count; ++value)
    {
        const uint32_t begin = starts[value];
        const uint32_t end = value + 1 < count ? starts[value + 1] : size;
        const bool equal = MatcherStoredTextEquals(bytes + begin + 1, end - begin - 1, step.text, step.textSize) &
                           (bytes[begin] == ETileValue::Text);
        marks[value / 64] |= static_cast<uint64_t>(equal) << (value % 64);
    }
    if (step.kind == EStep::EqualsTextOrNumber)
        for (uint32_t value = 0; value < count; ++value)
            if (store.ValueKind(value) == ETileValue::Number && store.NumberValue(value) == step.number)
                marks[value / 64] |= uint64_t{1} << (value % 64);
    if (std::all_of(marks, marks + (count + 63) / 64, [](uint64_t marked) { return marked == 0; }))
    {
        holds.resize(at);
        return false;
    }
    step.valuesAt = static_cast<uint32_t>(at);
    return true;
}

// The steps of the node as the layer decides it, appended to steps.
void Compile(const Matcher* node, const TileFeatureStore& store, std::vector<Step>& steps, std::vector<uint64_t>& holds)
{
    if (!node)
    {
        steps.push_back(Constant(true));
        return;
    }
    if (!IsGroup(node->type))
    {
        const char* name = LeafKey(*node);
        if (!name)
        {
            steps.push_back(Constant(false));
            return;
        }
        const TileKey key(store, name);
        // A key the layer lacks: no condition on it holds.
        if (key.Store() && key.Index() == TileKey::kAbsent)
        {
            steps.push_back(Constant(false));
            return;
        }
        Step step = LeafStep(*node, key);
        // Marking costs about what a feature's compare does, once a value, and mispredicts less: a
        // layer of no more values than features repays it.
        const bool equals = step.kind == EStep::EqualsText || step.kind == EStep::EqualsTextOrNumber;
        if (equals && store.values.size() <= store.records.size() && !MarkEquals(step, store, holds))
            step = Constant(false);
        steps.push_back(step);
        return;
    }
    const size_t first = steps.size();
    steps.push_back(Step());
    // A child that decides the group decides it; one that cannot is dropped.
    const EStep decides = node->type == EMatcherType::All ? EStep::False : EStep::True;
    const EStep drops = decides == EStep::True ? EStep::False : EStep::True;
    uint32_t children = 0;
    for (Matcher** child = node->group.begin; child != node->group.end; ++child)
    {
        const size_t at = steps.size();
        Compile(*child, store, steps, holds);
        if (steps[at].kind == decides)
        {
            steps.resize(first);
            steps.push_back(Constant(node->type == EMatcherType::Any));
            return;
        }
        if (steps[at].kind == drops)
            steps.resize(at);
        else
            ++children;
    }
    Step& group = steps[first];
    if (children == 0)
    {
        // Nothing left: an empty Any holds, as do All and None of what cannot decide them.
        const bool result = node->type != EMatcherType::Any || node->group.begin == node->group.end;
        steps.resize(first);
        steps.push_back(Constant(result));
        return;
    }
    if (children == 1 && node->type != EMatcherType::None)
    {
        steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(first));
        return;
    }
    if (children == 1 && steps[first + 1].size == 1)
    {
        // None of one leaf: the leaf negated, read as any leaf is.
        steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(first));
        steps[first].negated = !steps[first].negated;
        return;
    }
    group.kind = children == 1 ? EStep::Not
                               : (node->type == EMatcherType::Any   ? EStep::Any
                                  : node->type == EMatcherType::All ? EStep::All
                                                                    : EStep::None);
    group.children = children;
    group.size = static_cast<uint32_t>(steps.size() - first);
}

// One feature's entries as the steps read them, in the store the steps were made for: its lists
// of texts and of numbers, each found by rank, or read by name for a leaf read so.
struct Entries
{
    const MatcherKeys& keys;
    const TileFeatureStore& store;
    const MatcherStringProperties& textList;
    const MatcherNumericProperties& numberList;

    const TileProperty* Text(uint32_t rank) const { return textList.RankEntry(rank); }
    const TileProperty* Number(uint32_t rank) const { return numberList.RankEntry(rank); }
};

// A leaf's condition for one feature, before its negation.
inline bool HoldsLeaf(const Step& step, const Entries& entries)
{
    switch (step.kind)
    {
    case EStep::EqualsText:
    {
        const TileProperty* text = entries.Text(step.rank);
        return text && entries.keys.TextEquals(step, text->value);
    }
    case EStep::EqualsTextOrNumber:
    {
        const TileProperty* text = entries.Text(step.rank);
        if (text && entries.keys.TextEquals(step, text->value))
            return true;
        const TileProperty* number = entries.Number(step.rank);
        if (!number)
            return false;
        if (step.valuesAt != MatcherKeys::kNoValues)
            return entries.keys.Marked(step, number->value);
        return entries.store.NumberValue(number->value) == step.number;
    }
    case EStep::Exists:
        return entries.Text(step.rank) || entries.Number(step.rank);
    case EStep::Range:
    {
        if (const TileProperty* text = entries.Text(step.rank))
            return TextInRange(entries.store.TextValue(text->value), step.number, step.max);
        const TileProperty* number = entries.Number(step.rank);
        if (!number)
            return false;
        const double value = entries.store.NumberValue(number->value);
        return step.number <= value && value <= step.max;
    }
    case EStep::Regex:
    {
        const TileProperty* text = entries.Text(step.rank);
        return text && TextMatches(step.leaf->regex, entries.store.TextValue(text->value));
    }
    case EStep::ByName:
        return Evaluate(step.leaf, entries.textList, entries.numberList);
    case EStep::True:
        return true;
    default:
        return false;
    }
}

// A step of one step (a leaf or a constant) for one feature.
inline bool EvaluateLeaf(const Step& step, const Entries& entries) { return HoldsLeaf(step, entries) != step.negated; }

bool Run(const Step*& step, const Entries& entries);

// A group's child: a leaf read in place, a group run.
inline bool RunChild(const Step*& step, const Entries& entries)
{
    if (step->size == 1)
        return EvaluateLeaf(*step++, entries);
    return Run(step, entries);
}

// Runs the step at step and its children, leaving step past them.
bool Run(const Step*& step, const Entries& entries)
{
    const Step& at = *step++;
    const Step* end = &at + at.size;
    switch (at.kind)
    {
    case EStep::Not:
        return !RunChild(step, entries);
    case EStep::Any:
        for (uint32_t i = 0; i < at.children; ++i)
            if (RunChild(step, entries))
            {
                step = end;
                return true;
            }
        return false;
    case EStep::All:
        for (uint32_t i = 0; i < at.children; ++i)
            if (!RunChild(step, entries))
            {
                step = end;
                return false;
            }
        return true;
    case EStep::None:
        for (uint32_t i = 0; i < at.children; ++i)
            if (RunChild(step, entries))
            {
                step = end;
                return false;
            }
        return true;
    default:
        return EvaluateLeaf(at, entries);
    }
}

// The compiled expression in a MemAlloc block, or null with the reason in error.
MemBlock<RE2> NewPattern(const char* pattern, std::string& error)
{
    if (std::strlen(pattern) > kMatcherMaxRegexLength)
    {
        error = "longer than " + std::to_string(kMatcherMaxRegexLength) + " bytes";
        return nullptr;
    }
    RE2::Options options;
    options.set_log_errors(false);
    MemBlock<RE2> compiled;
    try
    {
        compiled = MemNew<RE2>(pattern, options);
    }
    catch (...)
    {
        // The compiler ran out of memory; MemNew gave the block back.
    }
    if (!compiled)
    {
        error = "out of memory";
        return nullptr;
    }
    if (!compiled->ok())
    {
        error = compiled->error();
        return nullptr;
    }
    return compiled;
}

// The tree holds the expression as a bare pointer in its node; FreePattern gives it back.
void* CompilePattern(const char* pattern)
{
    std::string error;
    MemBlock<RE2> compiled = NewPattern(pattern, error);
    if (!compiled)
        LOG_WARNING("Regex pattern does not compile (%s), it matches nothing\n", error.c_str());
    return compiled.release();
}

void FreePattern(void* compiled) { MemBlock<RE2> adopted(static_cast<RE2*>(compiled)); }
} // namespace

bool MatcherPatternCompiles(const std::string& pattern, std::string& error)
{
    // A NUL ends the pattern for the tree as well, which reads it as a C text.
    if (!NewPattern(pattern.c_str(), error))
        return false;
    error.clear();
    return true;
}

Matcher* MatcherCreateAny(const std::vector<Matcher*>& children) { return CreateGroup(EMatcherType::Any, children); }
Matcher* MatcherCreateAll(const std::vector<Matcher*>& children) { return CreateGroup(EMatcherType::All, children); }
Matcher* MatcherCreateNone(const std::vector<Matcher*>& children) { return CreateGroup(EMatcherType::None, children); }

Matcher* MatcherCreateEquals(const char* key, const char* value)
{
    Matcher* node = NewNode(EMatcherType::Equals);
    if (!node)
        return nullptr;
    node->equals.key = CopyText(key);
    node->equals.value = CopyText(value);
    double number = 0.0;
    if (TextToNumber(TextOf(node->equals.value), number))
    {
        node->equals.number = number;
        node->equals.hasNumber = 1;
    }
    return node;
}

Matcher* MatcherCreateIsTrue(const char* key)
{
    Matcher* node = NewNode(EMatcherType::Equals);
    if (!node)
        return nullptr;
    node->equals.key = CopyText(key);
    node->equals.isTrue = 1;
    return node;
}

Matcher* MatcherCreateExists(const char* key)
{
    Matcher* node = NewNode(EMatcherType::Exists);
    if (node)
        node->exists.key = CopyText(key);
    return node;
}

Matcher* MatcherCreateRange(const char* key, double min, double max)
{
    Matcher* node = NewNode(EMatcherType::Range);
    if (!node)
        return nullptr;
    node->range.key = CopyText(key);
    node->range.min = min;
    node->range.max = max;
    return node;
}

Matcher* MatcherCreateRangeMin(const char* key, double min) { return MatcherCreateRange(key, min, DBL_MAX); }

Matcher* MatcherCreateRangeMax(const char* key, double max) { return MatcherCreateRange(key, 0.0, max); }

Matcher* MatcherCreateRegex(const char* key, const char* pattern)
{
    Matcher* node = NewNode(EMatcherType::Regex);
    if (!node)
        return nullptr;
    node->regex.key = CopyText(key);
    node->regex.pattern = CopyText(pattern);
    node->regex.compiled = CompilePattern(TextOf(node->regex.pattern));
    return node;
}

EMatcherType MatcherTypeFromString(const std::string& text)
{
    if (text == "All")
        return EMatcherType::All;
    if (text == "Equals" || text == "IsTrue")
        return EMatcherType::Equals;
    if (text == "Exists")
        return EMatcherType::Exists;
    if (text == "Range" || text == "RangeMin" || text == "RangeMax")
        return EMatcherType::Range;
    if (text == "Regex")
        return EMatcherType::Regex;
    return EMatcherType::None;
}

Matcher* MatcherFromDesc(const SceneDesc::LayerDesc::MatcherDesc& desc)
{
    switch (MatcherTypeFromString(desc.type))
    {
    case EMatcherType::Equals:
        return MatcherCreateEquals(desc.key.c_str(), desc.equals.c_str());
    case EMatcherType::Exists:
        return MatcherCreateExists(desc.key.c_str());
    case EMatcherType::Range:
        return MatcherCreateRange(desc.key.c_str(), static_cast<double>(desc.rangeMin),
                                  static_cast<double>(desc.rangeMax));
    case EMatcherType::Regex:
        return MatcherCreateRegex(desc.key.c_str(), desc.regex.c_str());
    default:
        return nullptr;
    }
}

Matcher* MatcherClone(const Matcher* node)
{
    if (!node)
        return nullptr;
    switch (node->type)
    {
    case EMatcherType::Any:
    case EMatcherType::None:
    case EMatcherType::All:
    {
        std::vector<Matcher*> children;
        children.reserve(static_cast<size_t>(node->group.end - node->group.begin));
        for (Matcher** child = node->group.begin; child != node->group.end; ++child)
            children.push_back(MatcherClone(*child));
        return CreateGroup(node->type, children);
    }
    case EMatcherType::Equals:
    {
        Matcher* copy = NewNode(EMatcherType::Equals);
        if (!copy)
            return nullptr;
        copy->equals = node->equals;
        copy->equals.key = CopyText(node->equals.key);
        copy->equals.value = node->equals.value ? CopyText(node->equals.value) : nullptr;
        return copy;
    }
    case EMatcherType::Exists:
        return MatcherCreateExists(node->exists.key);
    case EMatcherType::Range:
        return MatcherCreateRange(node->range.key, node->range.min, node->range.max);
    case EMatcherType::Regex:
        return MatcherCreateRegex(node->regex.key, node->regex.pattern);
    }
    // A node of no known type holds nothing to copy.
    return NewNode(node->type);
}

void MatcherFree(Matcher* node)
{
    if (!node)
        return;
    switch (node->type)
    {
    case EMatcherType::Any:
    case EMatcherType::None:
    case EMatcherType::All:
        for (Matcher** child = node->group.begin; child != node->group.end; ++child)
            MatcherFree(*child);
        if (node->group.begin != node->group.room)
            MemFree(node->group.begin);
        break;
    case EMatcherType::Equals:
        MemFree(node->equals.key);
        MemFree(node->equals.value);
        break;
    case EMatcherType::Exists:
        MemFree(node->exists.key);
        break;
    case EMatcherType::Range:
        MemFree(node->range.key);
        break;
    case EMatcherType::Regex:
        MemFree(node->regex.key);
        MemFree(node->regex.pattern);
        FreePattern(node->regex.compiled);
        break;
    }
    MemFree(node);
}

bool MatcherEvaluate(const Matcher* node, const MatcherStringProperties& strings,
                     const MatcherNumericProperties& numbers)
{
    return Evaluate(node, strings, numbers);
}

MatcherKeys MatcherResolveKeys(const Matcher* node, const TileFeatureStore& store)
{
    MatcherKeys keys;
    MatcherResolveKeys(node, store, keys);
    return keys;
}

void MatcherResolveKeys(const Matcher* node, const TileFeatureStore& store, MatcherKeys& keys)
{
    keys.root = node;
    keys.store = &store;
    keys.steps.clear();
    keys.holds.clear();
    Compile(node, store, keys.steps, keys.holds);
    keys.decided = -1;
    if (keys.steps.size() == 1 && (keys.steps[0].kind == EStep::True || keys.steps[0].kind == EStep::False))
        keys.decided = keys.steps[0].kind == EStep::True ? 1 : 0;
    keys.oneText = keys.steps.size() == 1 && keys.steps[0].kind == EStep::EqualsText;
}

bool MatcherEvaluateSteps(const Matcher* node, const MatcherKeys& keys, const MatcherStringProperties& strings,
                          const MatcherNumericProperties& numbers)
{
    if (keys.root != node || keys.steps.empty() || strings.Store() != keys.store || numbers.Store() != keys.store)
        return Evaluate(node, strings, numbers);
    const Entries entries{keys, *keys.store, strings, numbers};
    const MatcherKeys::Step* step = keys.steps.data();
    return RunChild(step, entries);
}

bool MatcherIsEmpty(const Matcher* node)
{
    if (!node)
        return true;
    return IsGroup(node->type) && node->group.begin == node->group.end;
}
