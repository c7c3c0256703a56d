/*
 * Fixes the set of codec drivers in one null-terminated table, which the codec manager scans from
 * front to back, so an earlier entry wins when two could serve a request.
 */
#include "platform/acm/AcmDriver.h"

#include "platform/acm/FloatDriver.h"
#include "platform/acm/G711Driver.h"
#include "platform/acm/Gsm610Driver.h"
#include "platform/acm/ImaAdpcmDriver.h"
#include "platform/acm/Mp3Driver.h"
#include "platform/acm/MsAdpcmDriver.h"
#include "platform/acm/PcmDriver.h"

const TAcmDriver* const* AcmDrivers() {
    static const TAcmDriver* const Drivers[] = {&PcmDriver(),    &FloatDriver(),    &ALawDriver(),
                                                &MuLawDriver(),  &ImaAdpcmDriver(), &MsAdpcmDriver(),
                                                &Gsm610Driver(), &Mp3Driver(),      nullptr};
    return Drivers;
}
