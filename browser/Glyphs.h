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

// The picture, drawn at the size and screen scale asked for in the colours of the
// application's palette at that moment (Program keeps its own); its disabled form faded.
QIcon Glyph(TGlyph glyph);
