// The Grammar record and its helpers for the other grammar units.
#pragma once

#include "grammar.h"
#include "grammarobject_int.h"
#include "grammartypes.h"
#include "mem.h"

struct GRAMMAR_LISTENER {
    FNGRAMMARCHANGED pfCallback;
    void *pUserData;
};

// Script types that have a collection: 1, 2, 3, 4 and 6.
constexpr int GRAMMAR_SCRIPT_SLOTS = 7;

struct _Grammar {
    uint32_t tag; // "GRAM"
    RecordLife life;
    HGRAMMARMANAGER manager;
    HSTRUCTURE root;    // external
    HSTRUCTURE start;   // external
    HSTRING name;
    HSTRING fileExtension;
    HSTRING uti;
    HSTRING author;
    HSTRING email;
    HSTRING startName;
    HLOG log;
    HLOGSRC logSrc;
    HSTRING description;
    HSTRINGFACTORY factory;
    BOOL complete;
    int32_t disableCount;
    int32_t pendingEvent;
    UINT64 pendingFlags;
    GROWARRAY listeners; // GRAMMAR_LISTENER
    HSCRIPTCOLLECTION collections[GRAMMAR_SCRIPT_SLOTS];
};

constexpr uint32_t GRAMMAR_TAG = MakeRecordTag('G', 'R', 'A', 'M');

bool GrammarIsLive(HGRAMMAR hGrammar);
