#pragma once

#include <cstddef>
#include <cstdint>

// The entry points libFuzzer calls: once before the first input (optional), then per input.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
