// A capture of the test's own on a veth end whose callback keeps the end's
// receive thread in the first frame it gets: no further capture can start
// there until it ends (by itself after ten seconds, unless unguarded), as
// an adapter slow to open.
#pragma once

#include "bvpce.h"
#include "capture_adapters.h"
#include "held_adapter.h"
#include "netns_veth.h"

#include <QByteArray>
#include <QString>
#include <QTest>

class HeldVethCapture {
public:
    // `captured` receives what is sent on `sending`.
    HeldVethCapture(const char* captured, const char* sending, bool guarded = true)
        : m_captured(captured), m_sending(sending), m_held(guarded)
    {
        BVPCE_GetDefaultCaptureEngine(&m_engine);
    }
    ~HeldVethCapture()
    {
        end();
        if (m_engine)
            m_engine->Release();
    }
    HeldVethCapture(const HeldVethCapture&) = delete;
    HeldVethCapture& operator=(const HeldVethCapture&) = delete;

    // The captured end's adapter id once its receive thread is held; empty
    // when it could not be held. Listing the adapters waits for each: ids
    // of others are found before.
    QString hold()
    {
        const QString id = m_engine ? captureAdapterId(m_engine, m_captured) : QString();
        if (id.isEmpty())
            return {};
        m_driver = m_engine->CreateCaptureDriver();
        m_driver->SetDirectMode(1);
        if (m_driver->AddAdapter(reinterpret_cast<const char16_t*>(id.utf16()), nullptr) != 0 ||
            m_driver->Start(&m_held, nullptr) != 0 ||
            !netnsveth::sendRaw(QString::fromLatin1(m_sending), {QByteArray(60, '\xff')}) ||
            !QTest::qWaitFor([this] { return m_held.holding(); }, 60000))
            return {};
        return id;
    }
    bool holding() { return m_held.holding(); }
    void end()
    {
        m_held.release();
        if (m_driver) {
            m_driver->Stop();
            m_driver->Release();
            m_driver = nullptr;
        }
    }

private:
    const char* m_captured;
    const char* m_sending;
    CPCECaptureEngine* m_engine = nullptr;
    CPCECaptureDriver* m_driver = nullptr;
    HeldAdapter m_held;
};
