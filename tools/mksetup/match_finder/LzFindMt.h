/* The match finder that LzmaEnc.c uses when it is built for more than one
   thread, under the name and with the functions that LzmaEnc.c expects.

   It runs the single-threaded finder of LzFind.c on a thread of its own, one
   block of positions ahead of the encoder: for every position it records what
   the encoder would have asked (the bytes available, the matches), and hands
   the records over with the input bytes they cover. The finder's work does
   not depend on which positions the encoder skips, so the encoder makes
   exactly the bytes it makes with the finder on its own thread. */

#ifndef MKSETUP_LZ_FIND_MT_H
#define MKSETUP_LZ_FIND_MT_H

#include "LzFind.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    /* Set by the encoder: the finder whose settings (tree or chain, hash
       bytes, cut value, input) this one takes; it is never touched from the
       finder's thread, so the encoder may read its result at any time. */
    CMatchFinder *MatchFinder;
    void *pipeline; /* ours */
} CMatchFinderMt;

void MatchFinderMt_Construct(CMatchFinderMt *p);
void MatchFinderMt_Destruct(CMatchFinderMt *p, ISzAlloc *alloc);
SRes MatchFinderMt_Create(CMatchFinderMt *p, UInt32 historySize, UInt32 keepAddBufferBefore, UInt32 matchMaxLen,
                          UInt32 keepAddBufferAfter, ISzAlloc *alloc);
void MatchFinderMt_CreateVTable(CMatchFinderMt *p, IMatchFinder *vTable);
/* Stops the finder's thread; the encoder calls it at the end of every stream. */
void MatchFinderMt_ReleaseStream(CMatchFinderMt *p);

#ifdef __cplusplus
}
#endif

#endif
