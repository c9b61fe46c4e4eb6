// The host side of the OpenFX calling convention: the host structure every plug-in receives, the
// host property set, fetchSuite and the tables of the six suites the host offers.
//
// The suites take no lock of their own: plug-ins call them from inside actions, which the host
// sends under its lock, or from the workers of multiThread during such an action.
#pragma once

#include "ofx/FQOFXPropertySet.h"
#include "ofx/OfxApi.h"

namespace fq {

// The one host structure of the process (host property set and fetchSuite).
OfxHost *FQOFXHostStructure();
// The host property set; empty until FQOFXFillHostProperties.
FQOFXPropertySet &FQOFXHostProperties();
// Fills the host property set with what this host supports; the first scan calls it once.
void FQOFXFillHostProperties();

// The suite table of that name and version, or null. The host argument is ignored.
const void *FQOFXFetchSuite(OfxPropertySetHandle host, const char *suiteName, int version);

const OfxPropertySuiteV1 &FQOFXPropertySuite();
const OfxParameterSuiteV1 &FQOFXParameterSuite();
const OfxImageEffectSuiteV1 &FQOFXImageEffectSuite();
const OfxMemorySuiteV1 &FQOFXMemorySuite();
const OfxMultiThreadSuiteV1 &FQOFXMultiThreadSuite();
const OfxMessageSuiteV1 &FQOFXMessageSuiteV1();
const OfxMessageSuiteV2 &FQOFXMessageSuiteV2();

// How many workers multiThread runs for a request of `requested`: two hardware threads stay free
// for the rest of the program on machines with more than three; never more than asked for.
unsigned FQOFXWorkerCount(unsigned hardwareThreads, unsigned requested);

} // namespace fq
