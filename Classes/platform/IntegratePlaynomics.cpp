/*
 * Hands out one shared object, built on the first instance() call, whose other methods return at
 * once and change nothing.
 */
#include "platform/IntegratePlaynomics.h"

IntegratePlaynomics* IntegratePlaynomics::instance() {
    static IntegratePlaynomics one;
    return &one;
}

void IntegratePlaynomics::init() {}
void IntegratePlaynomics::initFrames() {}
void IntegratePlaynomics::showFrame(const char* frameName) { (void)frameName; }
void IntegratePlaynomics::showFrameWithDelegate(const char* frameName) { (void)frameName; }
void IntegratePlaynomics::milestone(int milestone) { (void)milestone; }
