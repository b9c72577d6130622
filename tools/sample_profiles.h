// ICC profiles made with Little CMS for sample pictures and tests: Adobe RGB (1998), Display
// P3, a linear gray and a CMYK print profile of our own, each as the bytes a file embeds.
#pragma once
#include <cstdint>
#include <vector>

#include <lcms2.h>

typedef std::vector<uint8_t> ProfileBytes;

// The profile's bytes (empty when Little CMS cannot write it); the profile is closed.
inline ProfileBytes SavedProfile(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    ProfileBytes bytes;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size)) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
    }
    if (profile) cmsCloseProfile(profile);
    return bytes;
}

// sRGB's tone curve: the parametric curve of type 4 with its standard parameters.
inline cmsToneCurve* SrgbToneCurve()
{
    const cmsFloat64Number parameters[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, parameters);
}

// An RGB profile from its primaries, a D65 white and one curve for all three channels, which
// it frees.
inline ProfileBytes RgbProfile(const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve)
{
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    const ProfileBytes bytes = SavedProfile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return bytes;
}

// Adobe RGB (1998): its primaries and a pure gamma of 563/256.
inline ProfileBytes AdobeRgbProfile()
{
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    return RgbProfile(primaries, cmsBuildGamma(nullptr, 563.0 / 256.0));
}

// Display P3: the DCI-P3 primaries with a D65 white and sRGB's tone curve.
inline ProfileBytes DisplayP3Profile()
{
    const cmsCIExyYTRIPLE primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    return RgbProfile(primaries, SrgbToneCurve());
}

// A gray profile whose levels are linear in light (gamma 1).
inline ProfileBytes LinearGrayProfile()
{
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0);
    const ProfileBytes bytes = SavedProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return bytes;
}

// The print profile's inks: each takes its share of light from a paper slightly darker than
// white, and cyan takes some green as well, so that its colours differ from the plain
// complement of the inks.
inline int SampleInks(const cmsUInt16Number in[], cmsUInt16Number out[], void* toLab)
{
    const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
    const double left = (1 - k) * 0.94;
    const double rgb[3] = {(1 - c) * left, (1 - m) * (1 - 0.15 * c) * left, (1 - y) * left};
    cmsCIELab lab;
    cmsDoTransform(static_cast<cmsHTRANSFORM>(toLab), rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return TRUE;
}

// A CMYK output profile (version 4): identity curves around a table of 9 levels a channel
// from CMYK to Lab.
inline ProfileBytes CmykPrintProfile()
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* table = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(grid, SampleInks, toLab, 0);
    cmsPipelineInsertStage(table, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(table, cmsAT_END, grid);
    cmsPipelineInsertStage(table, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile, cmsSigAToB0Tag, table);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(table);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    return SavedProfile(profile);
}
