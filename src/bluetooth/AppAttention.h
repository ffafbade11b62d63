#pragma once

// Bringing the application forward when a phone waits for the user's approval. The app shell implements it over
// its window.
class AppAttention
{
public:
    virtual ~AppAttention() = default;
    virtual void bringToFront() = 0;
    virtual void requestCriticalAttention() = 0;
};
