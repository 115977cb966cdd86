/*
 * Declares the English tables of the program's areas and the list of plurals, so that
 * EnglishTable.cpp can gather them. The files that define them include this header as well: a
 * const at namespace scope stays local to its file unless an extern declaration comes first.
 */
#pragma once

#include "Localization/EnglishTable.h"

namespace nimbrel {

// A new area needs a declaration here, a definition and an entry in parts(); without the last its
// rows never reach the merged table.
extern const EnglishArea englishCommon;
extern const EnglishArea englishClient;
extern const EnglishArea englishDNS;
extern const EnglishArea englishDirectSets;
extern const EnglishArea englishEngine;
extern const EnglishArea englishHelper;
extern const EnglishArea englishIPC;
extern const EnglishArea englishLogging;
extern const EnglishArea englishModels;
extern const EnglishArea englishNet;
extern const EnglishArea englishParsing;
extern const EnglishArea englishPlatform;
extern const EnglishArea englishPlatformTexts;
extern const EnglishArea englishLinuxAdapters;
extern const EnglishArea englishPresentation;
extern const EnglishArea englishSettings;
extern const EnglishArea englishSync;
extern const EnglishArea englishValidation;

extern const std::initializer_list<EnglishPlural> englishPlurals;

} // namespace nimbrel
