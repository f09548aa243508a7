#pragma once
// The pictures of the tool bar and the navigator, drawn rather than shipped as files so
// they stay sharp at any screen scale and follow the palette.
#include <QIcon>

enum class TGlyph {
    Exit,
    FilterReset,
    FilterClear,
    SortAscending,
    SortDescending,
    NavFirst,
    NavPrior,
    NavNext,
    NavLast,
    NavInsert,
    NavDelete,
    NavEdit,
    NavPost,
    NavCancel,
    NavRefresh,
    Program,  // the window's own icon
};

// The picture at 16 by 16 (Program: 16 to 64); its disabled form is greyed by QIcon.
QIcon Glyph(TGlyph glyph);
