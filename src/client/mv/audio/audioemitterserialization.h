#pragma once
// A map's audio emitters in its "audioemitters.xml": each emitter's
// reflected view as one property object. The reader fills the emitter
// manager, skipping UIDs it holds already; the writer stores the enabled
// emitters. Main thread only.
#include <string>

class TiXmlElement;

namespace Morvane {

// The directory part of path (drive and directory) + "audioemitters.xml".
std::string GetAudioEmitterFileName(const std::string& path);

void SerializeAudioEmitters(TiXmlElement* parent);
bool SaveAudioEmitterFile(const std::string& path);
bool SaveAudioEmittersToDirectory(const std::string& directory);

// Creates the emitters under an "AudioEmitterRoot" element.
void UnserializeAudioEmitters(TiXmlElement* root);
// False when the text does not parse (or nests too deeply).
bool ParseAudioEmitters(const std::string& text);
bool LoadAudioEmitterFile(const std::string& path);
bool LoadAudioEmittersFromDirectory(const std::string& directory);

}  // namespace Morvane
