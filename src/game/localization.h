// Localization of the game's user-visible strings. The source text is the
// key: a selected language file (MML, each child of the root mapping its
// name, a source string, to its value, the translation) gives translations.
// In collecting mode every string asked for is counted, and at close the
// strings not yet listed are appended to "base.loc" in the user folder, so
// that translators always have every string the game has shown.
#pragma once
#include <cstdint>

// Starts collecting unless frozen. The base file is "base.loc" whatever the
// path. Strings collected before a further loc_init are kept for the merge,
// also when that init is frozen.
void loc_init(const char* path, bool frozen);
// Merges the collected strings into "base.loc" and releases everything.
void loc_close();
// Loads a language file, or selects none for "base".
void loc_select(const char* name);
// The translation, or s itself. A translation lives until the language
// changes.
const char* loc_str(const char* s);

// Times s was asked for while collecting (0 when nothing is collected).
uint32_t loc_request_count(const char* s);
