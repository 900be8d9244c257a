// The recognition steps and entry handlers, defined in the rules files
// (rules_*.cpp) and shared with them; the engine's default bindings refer to
// the entry handlers by these names. Only add to this header.
//
// Every step takes the recognising context and returns 1 when it entered a
// layer (or the item array was already full) and 0 when nothing matched and
// nothing changed; an entry handler's result is passed up unchanged.
#pragma once

#include "PRERecognise.h"

// ---- Medium entries -----------------------------------------------------------
int RecogniseEthernetFrame(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseWlanFrame(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseTokenRingFrame(BVPRE_RECOGNISING_CONTEXT* context);

// ---- Ethernet and 802.2 LLC -----------------------------------------------------
int RecogniseEthernetHeader(BVPRE_RECOGNISING_CONTEXT* context);
int DispatchEthernetIIType(BVPRE_RECOGNISING_CONTEXT* context);
int DispatchEthernetType(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseLlc(BVPRE_RECOGNISING_CONTEXT* context);

// Helpers of the link- and network-layer entry handlers, reading at lookAhead.
int GetMplsStackLength(BVPRE_RECOGNISING_CONTEXT* context);   // bytes of the label stack
int GetPppHeaderLength(BVPRE_RECOGNISING_CONTEXT* context);   // 1 to 4
uint32_t GetPppProtocol(BVPRE_RECOGNISING_CONTEXT* context);  // the protocol field
int GetGtpHeaderLength(BVPRE_RECOGNISING_CONTEXT* context);   // 8 or 12, -1 refused
int RecogniseAarpOpcode(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseArpOpcode(BVPRE_RECOGNISING_CONTEXT* context);

// ---- Network layer --------------------------------------------------------------
int DispatchIpProtocol(BVPRE_RECOGNISING_CONTEXT* context);
int DispatchPppProtocol(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseSctpChunk(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseSctpPayload(BVPRE_RECOGNISING_CONTEXT* context);

// ---- Transport ports and port handlers -----------------------------------------
int RecogniseTcp(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseUdp(BVPRE_RECOGNISING_CONTEXT* context);
int ResolveTcpPort(BVPRE_RECOGNISING_CONTEXT* context);
int ResolveUdpPort(BVPRE_RECOGNISING_CONTEXT* context);
int ResolveCommonPort(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseFtp(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseLpd(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseDns(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseNetbios(BVPRE_RECOGNISING_CONTEXT* context);
int RecognisePtp(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseAppleTalkTunnel(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseCnIp(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseGtpUser(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseRip(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseZigbee(BVPRE_RECOGNISING_CONTEXT* context);

// ---- IPX, VINES, XNS, NetBIOS and SMB ---------------------------------------------
int RecogniseIpxPayload(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseVinesPayload(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseXnsPayload(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseNetbiosMessage(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseSmb(BVPRE_RECOGNISING_CONTEXT* context);

// ---- Link- and network-layer entry handlers ----------------------------------------
int RecogniseIPv4(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseVlan(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseEapol(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseAarp(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseArp(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseIPv6(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseIpx(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseMpls(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseRarp(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseXns(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseAppleTalk(BVPRE_RECOGNISING_CONTEXT* context);
int RecognisePppoeSession(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseSlowProtocol(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseVines(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseIcmp(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseGre(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseIcmpv6(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseEigrp(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseOspf(BVPRE_RECOGNISING_CONTEXT* context);
int RecognisePgm(BVPRE_RECOGNISING_CONTEXT* context);
int RecogniseSctp(BVPRE_RECOGNISING_CONTEXT* context);
