// The fixed-name data files both programs read (data_folder.h says from where): their names, their
// float counts, and the reading of headerless little-endian IEEE-754 32-bit floats.
#ifndef VELM_COMMON_DATA_FILE_H
#define VELM_COMMON_DATA_FILE_H

#include <cstddef>
#include <cstdio>

#include "data_folder.h"
#include "status.h"
#include "velm_defs.h"

// Analyzer: capsule-to-ambisonic filters as (re, im) pairs [CLDFB band][capsule][channel], and
// the real sector weights [HOA2 channel][sector component W, Y, Z, X][sector A, B].
constexpr const char *DATA_FILE_FOA_FILTERS = "eigen_to_foa_cldfb_domain_filters.bin";
constexpr const char *DATA_FILE_HOA2_FILTERS = "eigen_to_hoa2_cldfb_domain_filters.bin";
constexpr const char *DATA_FILE_SECTOR_WEIGHTS = "sector_filters.bin";
constexpr int DATA_FOA_FILTER_FLOATS = VELM_CLDFB_BANDS * 32 * 4 * 2;
constexpr int DATA_HOA2_FILTER_FLOATS = VELM_CLDFB_BANDS * 32 * 9 * 2;
constexpr int DATA_SECTOR_WEIGHT_FLOATS = 9 * 4 * 2;

// Renderer: gain tables [elevation row][azimuth column][rendered channel] (5.1 has no rows),
// decorrelation filters [filter][tap], head-related impulse responses [2 x loudspeaker + ear][tap].
constexpr int DATA_TABLE_AZIMUTHS = 181;   // -180..180 degrees in steps of 2
constexpr int DATA_TABLE_ELEVATIONS = 37;  // -90..90 degrees in steps of 5
constexpr const char *DATA_FILE_VBAP_51 = "vbap_51_table.bin";
constexpr const char *DATA_FILE_VBAP_714 = "vbap_714_table.bin";
constexpr const char *DATA_FILE_VBAP_BINAURAL = "vbap_bin_table.bin";
constexpr int DATA_VBAP_51_FLOATS = DATA_TABLE_AZIMUTHS * 5;
constexpr int DATA_VBAP_714_FLOATS = DATA_TABLE_ELEVATIONS * DATA_TABLE_AZIMUTHS * 11;
constexpr int DATA_VBAP_BINAURAL_FLOATS = DATA_TABLE_ELEVATIONS * DATA_TABLE_AZIMUTHS * 16;
constexpr const char *DATA_FILE_DECORRELATORS = "deco.bin";
constexpr int DATA_DECORRELATORS = 16;
constexpr int DATA_DECORRELATOR_TAPS = 3584;
constexpr const char *DATA_FILE_HRIR = "hrir.bin";
constexpr int DATA_HRIR_RESPONSES = 32;
constexpr int DATA_HRIR_TAPS = 256;

// Reads up to count floats into values (the caller's memory) and returns how many were read;
// the file may hold more. Failure messages are the caller's.
size_t dataFileReadFloats(FILE *file, float *values, size_t count);

// The loading of a data file, in one call or, for a file read part by part, in three (open, then
// dataFileLoadFloats per part, then fclose), from folder (data_folder.h; null: the working
// directory). Exactly count floats are taken (the file may hold more); a missing file fails with
// openFailed (STATUS_DATA_OPEN), a short one with readFailed (STATUS_DATA_SHORT). A value that is
// not finite is taken as 0: the processing never forgets (smoothing, filter memories), and one NaN
// would silence or poison the rest of the run. The caller checks the range of what it loaded.
bool dataFileLoad(const DataFolder *folder, const char *name, float *values, size_t count,
                  const char *openFailed, const char *readFailed, Status *status);
FILE *dataFileOpen(const DataFolder *folder, const char *name, const char *openFailed,
                   Status *status);
bool dataFileLoadFloats(FILE *file, float *values, size_t count, const char *readFailed,
                        Status *status);

// True when every value lies in [low, high] (NaN never does).
bool dataFileWithin(const float *values, size_t count, float low, float high);

// The failure of a file whose values its content cannot have (STATUS_DATA_RANGE): one line naming
// the file and the bound it breaks ("Data file hrir.bin holds values out of range (taps beyond -16
// to 16)"); returns false. Values that pass the length check but not the physics would otherwise
// overflow the processing into NaN and give a silent or noisy run that reports success.
bool dataFileRefuse(Status *status, const char *name, const char *bound);

// Writes count floats in file order; returns true when all were written.
bool dataFileWriteFloats(FILE *file, const float *values, size_t count);

// The data file at path made (or replaced) to hold exactly these floats; true when every value was
// written and the file closed without error.
bool dataFileWriteAll(const char *path, const float *values, size_t count);

#endif
