// A real audio file made in memory: a mono 16-bit PCM WAVE of silence, for acts that take audio
// only and tell it by content.
#pragma once

#include <cstdint>
#include <string>

inline std::string Silent_Wav(uint32_t nSamples = 800)
{
    auto u32 = [](uint32_t v) { return std::string{(char)(v & 0xff), (char)((v >> 8) & 0xff), (char)((v >> 16) & 0xff), (char)(v >> 24)}; };
    auto u16 = [](uint16_t v) { return std::string{(char)(v & 0xff), (char)(v >> 8)}; };
    const uint32_t rate = 8000, cbData = nSamples * 2;
    return "RIFF" + u32(36 + cbData) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) + u32(rate) + u32(rate * 2) +
           u16(2) + u16(16) + "data" + u32(cbData) + std::string(cbData, '\0');
}
