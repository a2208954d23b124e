// The transports velmAnalyzer writes, as the descriptive block of the metadata names them
// (transportDefinition, channelAngle, channelDistance), and what the renderer needs of the
// Eigenmike's: which capsules they are and the equalising filter they pass.
#ifndef VELM_COMMON_TRANSPORT_DESCRIPTION_H
#define VELM_COMMON_TRANSPORT_DESCRIPTION_H

#include <cstdint>

struct TransportDescription {
    uint8_t transportDefinition, channelAngle, channelDistance;
};

// Ambisonic stereo: the coincident cardioids (W + Y)/2 and (W - Y)/2.
constexpr TransportDescription TRANSPORT_CARDIOID_PAIR = {3, 1, 0};
// Eigenmike stereo: capsules 14 (left) and 30 (right) on the rigid sphere.
constexpr TransportDescription TRANSPORT_EM32_PAIR = {0, 1, 30};
// Eigenmike mono: capsule 1 on the rigid sphere.
constexpr TransportDescription TRANSPORT_EM32_CAPSULE = {0, 0, 1};

// Recording channels (0-based capsule numbers) of the Eigenmike transports.
constexpr int EM32_MONO_CAPSULE = 0;
constexpr int EM32_LEFT_CAPSULE = 13;
constexpr int EM32_RIGHT_CAPSULE = 29;

// The second-order section every Eigenmike transport channel passes (direct form II): gain
// 0.7071 (-3 dB) at DC, rising towards 1 at high frequencies (-0.04 dB at 10 kHz), never above 1.
constexpr float EM32_EQ_B0 = 0.9429991f;
constexpr float EM32_EQ_B1 = -1.3069892f;
constexpr float EM32_EQ_B2 = 0.5039687f;
constexpr float EM32_EQ_A1 = -1.2796324f;
constexpr float EM32_EQ_A2 = 0.47759226f;

#endif
