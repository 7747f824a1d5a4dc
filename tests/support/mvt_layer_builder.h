/*
 * Builds the body of one vector tile layer from features handed over one at a time, and supplies
 * the seeded random numbers for making them. TextTag and NumberTag turn a key and value into table
 * indexes, writing each new entry on first use; Feature then stores the finished tag list with its
 * geometry. Body joins features and tables, so call it after the last feature.
 */
#pragma once

#include "support/mvt_writer.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

// The corpus makers' shared pieces: a seeded generator and a layer writer.
class MvtRng
{
public:
    explicit MvtRng(uint32_t seed) : engine(seed) {}
    // Both ends are included: Int(0, 7) yields one of 8 values. high must not be below low, as
    // high = low - 1 would make the divisor zero. A plain remainder gives the same numbers with
    // every standard library.
    int64_t Int(int64_t low, int64_t high) { return low + static_cast<int64_t>(engine() % (high - low + 1)); }
    // In [0, 1).
    double Unit() { return static_cast<double>(engine()) / 4294967296.0; }

private:
    std::mt19937 engine;
};

// A layer body whose key and value tables are built as features use them, as encoders do.
class MvtLayerBuilder
{
public:
    uint64_t Key(const std::string& key)
    {
        // The size is read before the insertion, so the first key gets index 0 and the next 1,
        // matching their order in the table.
        auto [it, added] = keys.try_emplace(key, keys.size());
        if (added)
            tables.BytesField(3, key);
        return it->second;
    }
    uint64_t Text(const std::string& text)
    {
        // Texts and numbers share one counter because they share the layer's value table: a text,
        // a number and another text get 0, 1 and 2.
        auto [it, added] = texts.try_emplace(text, values);
        if (added)
        {
            tables.MessageField(4, MvtStringValue(text));
            ++values;
        }
        return it->second;
    }
    uint64_t Number(double number)
    {
        auto [it, added] = numbers.try_emplace(number, values);
        if (added)
        {
            PbfWriter value;
            // Whole numbers go out as varints: 400 in field 5 as 400, -3 in field 6 as 5. Others,
            // such as 2.5, take eight bytes as a double.
            if (number == std::floor(number) && std::abs(number) < 1e15)
                value.VarintField(number < 0 ? 6 : 5,
                                  number < 0 ? ZigZag(static_cast<int64_t>(number)) : static_cast<uint64_t>(number));
            else
                value.DoubleField(3, number);
            tables.MessageField(4, value);
            ++values;
        }
        return it->second;
    }
    // Append a key and value index pair to a feature's tags, the key entered first.
    void TextTag(std::vector<uint64_t>& tags, const std::string& key, const std::string& value)
    {
        tags.push_back(Key(key));
        tags.push_back(Text(value));
    }
    void NumberTag(std::vector<uint64_t>& tags, const std::string& key, double value)
    {
        tags.push_back(Key(key));
        tags.push_back(Number(value));
    }
    void Feature(uint64_t type, const std::vector<uint64_t>& tags, const MvtGeometry& geometry)
    {
        features.MessageField(2, MvtFeature(type, tags, geometry));
    }
    PbfWriter Body(uint32_t extent) const
    {
        PbfWriter body;
        body.VarintField(15, 2);
        body.Raw(features.bytes);
        body.Raw(tables.bytes);
        body.VarintField(5, extent);
        return body;
    }

private:
    std::map<std::string, uint64_t> keys;
    std::map<std::string, uint64_t> texts;
    std::map<double, uint64_t> numbers;
    uint64_t values = 0;
    PbfWriter features;
    PbfWriter tables;
};
