#pragma once
// Helpers shared by the analytics log tests: sample records, their encoded bytes, and reading files back.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <avro.h>

#include "Analytics/HOZ20Schema.h"

namespace NKXAvroTest
{
// The schema resource as the bundle holds it; null when it does not compile.
avro_schema_t CompileBundleSchema(std::string const& resourcesFolder);

// A record with every common field set, the payload of its kind and the given pairs.
HOZ20::LogItem MakeItem(HOZ20::EventType kind, std::vector<HOZ20::NameValuePair> const& pairs);

// The Avro binary encoding of one record.
std::vector<uint8_t> Encode(avro_schema_t schema, HOZ20::LogItem const& item);

// The records of a container file as `avrocat` prints them, one JSON text each, and its exit code.
std::vector<std::string> ReadBack(std::string const& path, int& exitCode);

// One record as `avrocat` prints it, taken apart: its kind, time, payload (as JSON) and pairs in order.
struct Record
{
    std::string eventType;
    std::string timestamp;
    std::string payload;
    std::string nonce;
    std::vector<std::pair<std::string, std::string>> pairs;
};
// The records of a container file; empty (with a test failure) when `avrocat` cannot read it whole.
std::vector<Record> ReadRecords(std::string const& path);

// The same records read by a reader that shares no code with the writer (Debian's python3-avro); empty (with a
// test failure) when it cannot read the file whole. Texts as avrocat prints them (other characters than ASCII as
// "\uXXXX"); the payload is its record as JSON, without the branch name.
std::vector<Record> ReadRecordsIndependently(std::string const& path);

// The data blocks of a container file: records and bytes of each; false when the file is not well formed.
struct Block
{
    int64_t records = 0;
    int64_t bytes = 0;
};
bool ReadBlocks(std::string const& path, std::vector<Block>& blocks);
} // namespace NKXAvroTest
