// An interface that only one test plug-in implements.
#pragma once

#include <QString>
#include <QtPlugin>

class TestGammaInterface {
public:
    virtual QString gamma() = 0;

protected:
    ~TestGammaInterface() = default;
};

#define TestGammaInterface_iid "com.brimvale.qbv.TestGammaInterface"
Q_DECLARE_INTERFACE(TestGammaInterface, TestGammaInterface_iid)
