// G.711 A-law (tag 6) and mu-law (tag 7): one byte per sample, decoded to and
// encoded from 16-bit PCM with the ITU reference segment tables.
#pragma once

#include <cstdint>

#include "platform/acm/AcmDriver.h"

const TAcmDriver& ALawDriver();
const TAcmDriver& MuLawDriver();

std::int16_t ALawToLinear(std::uint8_t A);
std::int16_t MuLawToLinear(std::uint8_t U);
std::uint8_t LinearToALaw(std::int16_t X);
std::uint8_t LinearToMuLaw(std::int16_t X);
