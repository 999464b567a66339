#pragma once
// Everything a program written against the class library includes.
#include "mfc/afx_state.h"
#include "mfc/c_dc.h"
#include "mfc/c_dialog.h"
#include "mfc/c_menu.h"
#include "mfc/controls.h"
#include "mfc/data_exchange.h"
#include "mfc/gdi_object.h"
#include "mfc/string_array.h"
#include "mfc/string_list.h"
#include "mfc/win_app.h"
