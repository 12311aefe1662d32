/*
 * Turns raw bytes into text a session can hold (gzip at level 9, then JUCE base 64) and back
 * again. Expansion accepts only text that decodes, decompresses to exactly the expected byte
 * count, and has nothing left over.
 */
#include "SessionBytes.h"

juce::String compressForSession(const void* data, const std::size_t size)
{
  juce::MemoryOutputStream compressed;
  {
    // The inner scope destroys the gzip stream before the block is read, which flushes its last
    // compressed bytes into it.
    juce::GZIPCompressorOutputStream zip(compressed, 9);
    zip.write(data, size);
  }
  return compressed.getMemoryBlock().toBase64Encoding();
}

bool expandFromSession(const juce::String& text, void* destination, const std::size_t size)
{
  juce::MemoryBlock compressed;
  if (!compressed.fromBase64Encoding(text.trim()) || compressed.getSize() == 0)
    return false;
  juce::MemoryInputStream source(compressed, false);
  juce::GZIPDecompressorInputStream unzip(source);
  if (unzip.read(destination, static_cast<int>(size)) != static_cast<int>(size))
    return false;
  char extra = 0;
  return unzip.read(&extra, 1) == 0; // not longer than it says
}
