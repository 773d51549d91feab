// Helpers of the fuzz targets (built only with -DFUZZ=ON).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fz {

/// A path whose file holds exactly `data`, for readers that open files by name.
/// Memory-backed and rewritten on every call; `slot` keeps several apart.
std::string BytesFile(const uint8_t* data, size_t size, int slot = 0);

/// A path for an output file in a scratch folder of this process (in memory, /dev/shm,
/// where there is one), removed at exit.
std::string ScratchPath(const std::string& name);

/// ScratchPath(name), holding exactly `data`: for readers that need a real file name
/// (a program writing its output beside its input).
std::string ScratchFile(const std::string& name, const uint8_t* data, size_t size);

/// Sends standard output to /dev/null: the readers print progress and messages there.
void QuietStdout();

/// Sends the readers' messages on the standard error stream to /dev/null; the fuzzer's
/// own output and sanitizer reports still reach descriptor 2.
void QuietStderr();

/// Sets the count and checksum of every Intel HEX record in `data` that is all hex digits,
/// so that mutated records get past a checksum check. Record lengths are unchanged.
void FixIntelHex(uint8_t* data, size_t size);

/// libFuzzer's own mutation followed by FixIntelHex: the body of a HEX target's
/// LLVMFuzzerCustomMutator.
size_t MutateIntelHex(uint8_t* data, size_t size, size_t max_size);

/// Sets the checksum of every whole Ogg page in `data`, page after page from the start,
/// so that mutated pages get past libogg's check.
void FixOggPages(uint8_t* data, size_t size);

/// libogg-bound mutation: libFuzzer's own, then FixOggPages.
size_t MutateOgg(uint8_t* data, size_t size, size_t max_size);

/// libFuzzer's own mutation of the `length` bytes at `at` only, the bytes after them moved
/// to follow; the new size. For mutators that fix up the fields around a record.
size_t MutateRecord(uint8_t* data, size_t size, size_t max_size, size_t at, size_t length);

/// Mutation of records that each begin with a 32-bit big-endian word counting the bytes
/// after it, one after the other from `start` (the container's serial forms): one
/// record's bytes are mutated and its word set to their new count; a record cut short
/// runs to the end. One call in eight (by `seed`) mutates the whole input instead, so that
/// the words themselves are fuzzed too.
size_t MutateLengthPrefixed(uint8_t* data, size_t size, size_t max_size, unsigned seed, size_t start = 0);

/// Makes the members of a zip archive, walked from its first local header, agree with
/// their data: CRC and size of stored and deflated members in the local header, the
/// central directory's entries (method, sums, sizes, local offsets) from the local
/// headers in order, and the end record's count, size and offset of the directory.
void FixZip(uint8_t* data, size_t size);

/// libFuzzer's own mutation followed by FixZip, but one call in eight (by `seed`), so that
/// the fields it sets are fuzzed too.
size_t MutateZip(uint8_t* data, size_t size, size_t max_size, unsigned seed);

}  // namespace fz
