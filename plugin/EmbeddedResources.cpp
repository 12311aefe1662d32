/*
 * Names the embedded profile and cabinet files by catalogue index and finds embedded bytes by
 * their original file name through the BinaryData tables.
 */
#include "EmbeddedResources.h"

#include "BinaryData.h"

const std::array<const char*, numProfiles> profileResourceFiles = {
  "BLOT.nam", "DANK.nam", "DRAB.nam", "FANG.nam", "GNAR.nam", "GRUB.nam", "HULK.nam",
  "KNOT.nam", "LURK.nam", "MIRE.nam", "MOLD.nam", "PYRE.nam", "RASP.nam", "ROIL.nam",
  "SILT.nam", "TACK.nam", "TOAD.nam", "TUSK.nam", "VILE.nam", "VOID.nam",
};

const std::array<const char*, numCabinets> cabinetResourceFiles = {
  "JUKE.wav", "SHED.wav", "BARN.wav", "NOOK.wav", "KILN.wav", "SLAB.wav", "CRAG.wav", "TOMB.wav",
};

const char* getNamedResourceByOriginalFilename(const juce::String& fileName, int& size)
{
  // A linear scan over every resource; the first exact match wins.
  for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    if (fileName == BinaryData::originalFilenames[i])
      return BinaryData::getNamedResource(BinaryData::namedResourceList[i], size);
  // No match: size is zeroed as well as the pointer nulled.
  size = 0;
  return nullptr;
}
