// Binaural cues of ear-response pairs (ILD per third octave, low-frequency ITD), the sixteen
// virtual loudspeakers the binaural renderer pans to, and phantom sources panned between two of
// them. Shared by the HRIR designer and its tests; works at any sample rate.
#ifndef VELM_DESIGN_LIB_HRIR_MEASURE_H
#define VELM_DESIGN_LIB_HRIR_MEASURE_H

constexpr int HRIR_SPEAKERS = 16;
constexpr int HRIR_ILD_BANDS = 13;   // third octaves centred 500 Hz .. 8 kHz
constexpr int HRIR_ILD_BAND_2K = 6;  // the band centred on 2 kHz
constexpr int HRIR_PHANTOMS = 7;

// Virtual loudspeaker s in rendered-channel order: {azimuth, elevation} in degrees, azimuth
// counter-clockwise from the front (positive = left), elevation positive up.
extern const double hrirSpeakerDirections[HRIR_SPEAKERS][2];

// Nominal centre frequencies (Hz) of the ILD bands; band edges are centre x 2^(+-1/6).
extern const double hrirIldCentres[HRIR_ILD_BANDS];

// A source panned between loudspeakers speakerA and speakerB with 2-D VBAP gains.
struct HrirPhantom {
    double azimuth;    // degrees
    double elevation;  // degrees
    int speakerA;      // loudspeaker indices, see hrirSpeakerDirections
    int speakerB;
};
extern const HrirPhantom hrirPhantoms[HRIR_PHANTOMS];

struct HrirCues {
    double ild[HRIR_ILD_BANDS];  // dB, left energy over right energy per band
    double itd;                  // seconds, positive when the left ear lags the right
};

// Cues of one pair of ear responses of taps samples at sampleRate (taps <= 4096, which leaves
// the circular cross-correlation free of wrap-around within its lags).
void hrirMeasureCues(const float *left, const float *right, int taps, double sampleRate,
                     HrirCues *cues);

// Errors of cues against reference cues.
struct HrirCueError {
    double ild[HRIR_ILD_BANDS];  // dB, signed (cues - reference)
    double ildMeanAbs;           // dB, mean of |ild| over the bands
    double ildMaxAbs;            // dB
    double itd;                  // seconds, signed
};
void hrirCueError(const HrirCues *cues, const HrirCues *reference, HrirCueError *error);

// Unit vector {x front, y left, z up} of (azimuth, elevation) in degrees, and the great-circle
// angle in degrees between two directions.
void hrirUnitVector(double azimuth, double elevation, double u[3]);
double hrirAngleBetween(double azimuthA, double elevationA, double azimuthB, double elevationB);

// Index of the direction among count (azimuth, elevation) pairs (degrees, interleaved) nearest
// to (azimuth, elevation); its distance in degrees goes to *distance.
int hrirNearestDirection(const double *directions, int count, double azimuth, double elevation,
                         double *distance);

// Energy-normalised 2-D VBAP gains of loudspeakers A and B for the phantom: the pair of
// non-negative gains whose combination of the two loudspeaker vectors points at the phantom.
void hrirPhantomGains(const HrirPhantom *phantom, double *gainA, double *gainB);

// Ear responses of phantom p from a set of loudspeaker responses, hrirs [2 s + ear][tap] with
// ear 0 = left: the gain-weighted sum of the two loudspeakers' responses, per ear.
void hrirPhantomResponse(const float *hrirs, int taps, int p, float *left, float *right);

#endif
