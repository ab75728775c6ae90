#pragma once
// Hook for the Playnomics service: frames by name and milestones. Inert on this platform, so
// scripts call it unconditionally.

class IntegratePlaynomics {
public:
    static IntegratePlaynomics* instance();

    void init();
    void initFrames();
    void showFrame(const char* frameName);
    void showFrameWithDelegate(const char* frameName);
    void milestone(int milestone);

private:
    IntegratePlaynomics() = default;
};
