#pragma once

#include <array>

#include <juce_core/juce_core.h>

// How many profiles the board has: the choices of each pedal's profile parameter.
constexpr int numProfiles = 20;

// The profile catalogue: index i is profile i everywhere (parameters, loader, editor); a
// profile's code is its file name without the extension.
extern const std::array<const char*, numProfiles> profileResourceFiles;

// The built-in cabinets, in the order of the cabinet choice (resources/cabinets/catalogue.json).
constexpr int numCabinets = 8;
extern const std::array<const char*, numCabinets> cabinetResourceFiles;

// The factory presets' document (resources/presets/factory.xml), embedded after the cabinets.
constexpr const char* factoryPresetsResource = "factory.xml";

// The embedded bytes of the resource whose original file name equals fileName exactly
// (case-sensitive), with size set to their count; null and 0 when there is none.
const char* getNamedResourceByOriginalFilename(const juce::String& fileName, int& size);
