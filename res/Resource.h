// Identifiers of the dialogs, controls and resources. Plain constants so that the
// engine, the worker and the window all address controls the same way.
#pragma once

// Dialogs, strings, icon, bitmap
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDD_MAIN_DIALOG = 102;
constexpr int IDS_SOCKETS_INIT_FAILED = 103;
constexpr int IDS_GRAPH = 104;
constexpr int IDS_WATCH = 105;
constexpr int IDR_MAINFRAME = 136;
constexpr int IDB_LOGO = 140;

// Window-menu commands: the About entry, the round-trip graph and the watch window. An
// application's own commands keep their low four bits clear and lie below 0xF000.
constexpr int IDM_ABOUTBOX = 16;
constexpr int IDM_GRAPH = 32;
constexpr int IDM_WATCH = 48;

// Standard button identifiers
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDC_STATIC = -1;

// Controls of the main dialog
constexpr int IDC_HOST = 1000;
constexpr int IDC_PING = 1001;
constexpr int IDC_DF = 1002;
constexpr int IDC_BYTES = 1005;
constexpr int IDC_OUTPUT = 1007;
constexpr int IDC_TTL = 1009;
constexpr int IDC_COUNT = 1010;
constexpr int IDC_TIMEOUT = 1011;
constexpr int IDC_COPY = 1012;
constexpr int IDC_SAVE = 1013;
constexpr int IDC_CLEAR = 1014;
constexpr int IDC_VERSION = 1015;
constexpr int IDC_POWERBY = 1016;
constexpr int IDC_CHECK_UPDATE = 1017;
constexpr int IDC_ONLINE_HELP = 1018;
constexpr int IDC_PARTNER = 1019;
constexpr int IDC_GO = 1020;
constexpr int IDC_LOGO = 1021;
constexpr int IDC_FAST_IP = 1022;
constexpr int IDC_QUICK_LAUNCH = 1023;
constexpr int IDC_TIMEOUT_LABEL = 1024;
constexpr int IDC_INTERVAL = 1025;
constexpr int IDC_COPY_IP = 1026;

// The six run inputs, in the order in which they are always locked and unlocked.
constexpr int RUN_INPUTS[6] = {IDC_COUNT, IDC_TTL, IDC_BYTES, IDC_TIMEOUT, IDC_DF, IDC_INTERVAL};

// Check-box state answered by IsDlgButtonChecked
constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;
