// The null output: one device, "null", that takes any PCM or float layout
// and plays it into nothing at the pace of a real device (its clock is the
// system's steady clock), so that a program plays for as long as the sound
// lasts. Chosen by name (WaveOutSelectDevice), never by the automatic choice.
#pragma once

#include <memory>

class TWaveBackend;

std::shared_ptr<TWaveBackend> CreateNullBackend();
