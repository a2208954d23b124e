// SimpleFreeFieldHRIR files written from plain arrays, with the attributes and variables the
// convention prescribes, as netCDF-4 (HDF5), which is what SOFA files are: the test sets of the
// HRIR tool and the resampled sets of its resampler measurement.
#ifndef VELM_TESTS_SOFA_WRITE_UTIL_H
#define VELM_TESTS_SOFA_WRITE_UTIL_H

#include <netcdf.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// Turns plain arrays into a complete SOFA file. A caller fills SofaContents and passes it to
// writeSofaFile, which defines dimensions, variables and attributes first and writes the data
// last. Calls into netCDF go through sofaOk, which prints a failure to stderr and yields a bool
// that the writer gathers in one flag. The vectors must hold as many values as their chosen
// dimensions multiply to, because netCDF reads that many from the bare pointers and cannot see the
// vectors' sizes.
struct SofaContents {
    std::string conventions = "SOFA";
    std::string sofaConventions = "SimpleFreeFieldHRIR";
    std::string title = "synthetic head";
    double rate = 48000.0;
    int measurements = 0;            // M
    int samples = 0;                 // N
    bool cartesian = false;          // SourcePosition as x, y, z in metres, else az, el, r
    std::string sourceDims = "M,C";  // or "C,M", or "I,C" (one position for all)
    std::vector<double> positions;   // in that order
    bool irStoredNRM = false;        // Data.IR as (N, R, M) instead of (M, R, N)
    std::vector<double> ir;          // in that order
    std::vector<double> delays;      // Data.Delay: [R] (I, R) or [M][R] (M, R)
    double receiverY = 0.09;         // receiver 0 at (0, receiverY, 0) m, receiver 1 mirrored
};

inline bool sofaOk(int status)
{
    if (status != NC_NOERR)
        fprintf(stderr, "netCDF: %s\n", nc_strerror(status));
    return status == NC_NOERR;
}

inline bool sofaPutText(int file, int var, const char *name, const std::string &value)
{
    // The length is passed explicitly, so the terminating zero does not become part of the
    // attribute.
    return sofaOk(nc_put_att_text(file, var, name, value.size(), value.c_str()));
}

// Compressed, so that a file claiming many measurements stays small.
inline int sofaDefineVariable(int file, const char *name, const std::vector<int> &dims)
{
    int var = -1;
    sofaOk(nc_def_var(file, name, NC_DOUBLE, (int)dims.size(), dims.data(), &var));
    // The three ones switch on byte shuffling and deflate, at level 1.
    sofaOk(nc_def_var_deflate(file, var, 1, 1, 1));
    return var;
}

inline bool writeSofaFile(const std::string &path, const SofaContents &c)
{
    int file;
    // NC_CLOBBER replaces a file already at path. If creation fails there is no handle to close.
    if (!sofaOk(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &file)))
        return false;
    const std::pair<const char *, std::string> globals[] = {
        {"Conventions", c.conventions},
        {"Version", "1.0"},
        {"SOFAConventions", c.sofaConventions},
        {"SOFAConventionsVersion", "1.0"},
        {"APIName", "velm tests"},
        {"APIVersion", "1.0"},
        {"ApplicationName", "velm tests"},
        {"ApplicationVersion", "1.0"},
        {"AuthorContact", "none"},
        {"Organization", "none"},
        {"License", "No license"},
        {"DataType", "FIR"},
        {"RoomType", "free field"},
        {"DateCreated", "2024-01-01 00:00:00"},
        {"DateModified", "2024-01-01 00:00:00"},
        {"Title", c.title},
        {"DatabaseName", "velm tests"},
        {"ListenerShortName", c.title},
    };
    bool good = true;
    // Once good is false the && skips the remaining calls, so the first failure is the one
    // printed.
    for (const auto &g : globals)
        good = good && sofaPutText(file, NC_GLOBAL, g.first, g.second);
    int dM, dR, dN, dE, dI, dC;
    // netCDF takes a length of 0 as NC_UNLIMITED, so samples and measurements must be set above
    // their default 0 to get fixed dimensions.
    good = good && sofaOk(nc_def_dim(file, "I", 1, &dI)) && sofaOk(nc_def_dim(file, "C", 3, &dC)) &&
           sofaOk(nc_def_dim(file, "R", 2, &dR)) && sofaOk(nc_def_dim(file, "E", 1, &dE)) &&
           sofaOk(nc_def_dim(file, "N", c.samples, &dN)) &&
           sofaOk(nc_def_dim(file, "M", c.measurements, &dM));
    // After a failure some dimension ids are unset, and the variable definitions below would use
    // them, so the function has to leave here.
    if (!good) {
        nc_close(file);
        return false;
    }
    const int listenerPosition = sofaDefineVariable(file, "ListenerPosition", {dI, dC});
    const int listenerUp = sofaDefineVariable(file, "ListenerUp", {dI, dC});
    const int listenerView = sofaDefineVariable(file, "ListenerView", {dI, dC});
    const int receiverPosition = sofaDefineVariable(file, "ReceiverPosition", {dR, dC, dI});
    // The last dimension varies fastest. Two spherical measurements are az0, el0, r0, az1, el1, r1
    // as "M,C", but az0, az1, el0, el1, r0, r1 as "C,M". Any other string than "C,M" or "I,C"
    // counts as "M,C".
    const int sourcePosition = sofaDefineVariable(
        file, "SourcePosition",
        c.sourceDims == "C,M" ? std::vector<int>{dC, dM}
                              : std::vector<int>{c.sourceDims == "I,C" ? dI : dM, dC});
    const int emitterPosition = sofaDefineVariable(file, "EmitterPosition", {dE, dC, dI});
    // Sample n of ear r in measurement m sits at (m * 2 + r) * N + n in the usual order, and at (n
    // * 2 + r) * M + m when stored as (N, R, M).
    const int ir = c.irStoredNRM ? sofaDefineVariable(file, "Data.IR", {dN, dR, dM})
                                 : sofaDefineVariable(file, "Data.IR", {dM, dR, dN});
    const int rate = sofaDefineVariable(file, "Data.SamplingRate", {dI});
    // Exactly two delays mean one pair shared by all measurements; any other count is taken as a
    // pair per measurement and must be 2 * M.
    const int delay = c.delays.size() == 2 ? sofaDefineVariable(file, "Data.Delay", {dI, dR})
                                           : sofaDefineVariable(file, "Data.Delay", {dM, dR});
    for (int var : {listenerPosition, listenerView, receiverPosition, emitterPosition}) {
        good = good && sofaPutText(file, var, "Type", "cartesian") &&
               sofaPutText(file, var, "Units", "metre");
    }
    // nc_enddef stands last in the chain because it ends define mode, which the attributes still
    // need.
    good = good &&
           sofaPutText(file, sourcePosition, "Type", c.cartesian ? "cartesian" : "spherical") &&
           sofaPutText(file, sourcePosition, "Units",
                       c.cartesian ? "metre" : "degree, degree, metre") &&
           sofaPutText(file, rate, "Units", "hertz") && sofaOk(nc_enddef(file));

    const double origin[3] = {0.0, 0.0, 0.0}, up[3] = {0.0, 0.0, 1.0}, front[3] = {1.0, 0.0, 0.0};
    // Laid out as receiver, then x, y, z. With the view along +x and up along +z, +y is the left,
    // so a negative receiverY makes receiver 0 the right ear, the order that loadMeasured swaps
    // back.
    const double ears[6] = {0.0, c.receiverY, 0.0, 0.0, -c.receiverY, 0.0};
    good = good && sofaOk(nc_put_var_double(file, listenerPosition, origin)) &&
           sofaOk(nc_put_var_double(file, listenerUp, up)) &&
           sofaOk(nc_put_var_double(file, listenerView, front)) &&
           sofaOk(nc_put_var_double(file, receiverPosition, ears)) &&
           sofaOk(nc_put_var_double(file, emitterPosition, origin)) &&
           sofaOk(nc_put_var_double(file, sourcePosition, c.positions.data())) &&
           sofaOk(nc_put_var_double(file, ir, c.ir.data())) &&
           sofaOk(nc_put_var_double(file, rate, &c.rate)) &&
           sofaOk(nc_put_var_double(file, delay, c.delays.data()));
    // nc_close comes before good in the condition so that the file is closed even after an earlier
    // failure; closing can itself fail, as it flushes pending data.
    return sofaOk(nc_close(file)) && good;
}

#endif
