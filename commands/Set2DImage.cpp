/*
 * Set2DImage.cpp --
 *
 *	The Set2DImage command: parses its words, looks up the photo image,
 *	the BLT vectors and the colours, lets RenderSpectrumImage paint the
 *	map, and only then replaces the image's content.
 */

#include "commands.h"
#include "Set2DImageCore.h"

#include <tcl.h>
#include <tk.h>
#include <bltVector.h>

#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

const char usageText[] =
    "Usage:\n"
    "  Set2DImage image vectors limits thresholds palette [-background color]\n"
    "    where:\n"
    "    - image is a photo image previously defined\n"
    "    - vectors is a list containing the {x y z} vectors of a Wave2D\n"
    "    - limits is the list {xchmin ychmin xchmax ychmax}\n"
    "    - thresholds is a Tcl list containing the z scale thresholds\n"
    "    - palette is a Tcl list containing the corresponding colors";

void
SetStaticResult(Tcl_Interp *interp, const char *message)
{
    Tcl_SetResult(interp, const_cast<char *>(message), TCL_STATIC);
}

void
SetCopiedResult(Tcl_Interp *interp, const std::string &message)
{
    Tcl_SetResult(interp, const_cast<char *>(message.c_str()), TCL_VOLATILE);
}

/*
 * The word array of one Tcl_SplitList call; freed with Tcl_Free. The words
 * live in one writable block, which matters for Blt_GetVector: it cuts a
 * qualified name in place while parsing it.
 */

struct WordList {
    int count = 0;
    const char **words = nullptr;

    WordList() = default;
    WordList(const WordList &) = delete;
    WordList &operator=(const WordList &) = delete;
    ~WordList() {
	if (words != nullptr) {
	    Tcl_Free(reinterpret_cast<char *>(words));
	}
    }
};

int
SplitWords(Tcl_Interp *interp, const char *list, WordList &wordList)
{
    return Tcl_SplitList(interp, list, &wordList.count, &wordList.words);
}

/*
 * Colours obtained from Tk during one call; each freed with Tk_FreeColor.
 * Room is reserved before any lookup, so that keeping a colour never
 * allocates (and so can never lose one).
 */

struct ColourList {
    std::vector<XColor *> colours;

    ColourList() = default;
    ColourList(const ColourList &) = delete;
    ColourList &operator=(const ColourList &) = delete;
    ~ColourList() {
	for (XColor *colourPtr : colours) {
	    Tk_FreeColor(colourPtr);
	}
    }
};

/*
 * LookUpColour --
 *	Finds the colour named by word for the main window and keeps it in
 *	colourList (which must have room). On failure the result is
 *	"Color WORD not found" in place of Tk's message.
 */

XColor *
LookUpColour(Tcl_Interp *interp, Tk_Window mainWindow, const char *word,
	ColourList &colourList)
{
    colourList.colours.reserve(colourList.colours.size() + 1);
    XColor *colourPtr = Tk_GetColor(interp, mainWindow, Tk_GetUid(word));
    if (colourPtr == nullptr) {
	SetCopiedResult(interp, std::string("Color ") + word + " not found");
	return nullptr;
    }
    colourList.colours.push_back(colourPtr);
    return colourPtr;
}

/*
 * Tk's colour components have 16 bits; the pixel takes their high byte,
 * which is the colour itself on every visual depth.
 */

void
StoreColour(const XColor *colourPtr, unsigned char *bytes)
{
    bytes[0] = static_cast<unsigned char>(colourPtr->red >> 8);
    bytes[1] = static_cast<unsigned char>(colourPtr->green >> 8);
    bytes[2] = static_cast<unsigned char>(colourPtr->blue >> 8);
}

/*
 * Set2DImageCall --
 *	The body of Set2DImageProc; may throw std::bad_alloc, which the
 *	caller turns into an error. Every resource is owned by a local record,
 *	so each return (and each throw) releases what the call obtained.
 */

int
Set2DImageCall(Tcl_Interp *interp, int argc, const char *argv[])
{
    Tk_Window mainWindow = Tk_MainWindow(interp);
    if (mainWindow == nullptr) {
	return TCL_ERROR;
    }
    if (argc < 6) {
	SetStaticResult(interp, usageText);
	return TCL_ERROR;
    }

    Tk_PhotoHandle handle = Tk_FindPhoto(interp, argv[1]);
    if (handle == nullptr) {
	SetCopiedResult(interp,
		std::string("Photo image ") + argv[1] + " doesn't exist!");
	return TCL_ERROR;
    }
    int pw = 0, ph = 0;
    Tk_PhotoGetSize(handle, &pw, &ph);

    // Set2DImage image {x y z} ...
    WordList vectorNames;
    if (SplitWords(interp, argv[2], vectorNames) != TCL_OK) {
	return TCL_ERROR;
    }
    if (vectorNames.count != 3) {
	SetStaticResult(interp, "vectors must contain 3 vector names");
	return TCL_ERROR;
    }
    Blt_Vector *vectors[3];
    for (int i = 0; i < 3; i++) {
	if (Blt_GetVector(interp, const_cast<char *>(vectorNames.words[i]),
		&vectors[i]) != TCL_OK) {
	    return TCL_ERROR;
	}
    }
    const int count = vectors[0]->numValues;
    for (int i = 1; i < 3; i++) {
	if (vectors[i]->numValues < count) {
	    SetCopiedResult(interp, std::string(i == 1 ? "y" : "z")
		    + " vector " + vectorNames.words[i]
		    + " is shorter than x vector " + vectorNames.words[0]
		    + " (" + std::to_string(vectors[i]->numValues) + " < "
		    + std::to_string(count) + " values)");
	    return TCL_ERROR;
	}
    }

    // ... {xchmin ychmin xchmax ychmax} ...
    WordList limitWords;
    if (SplitWords(interp, argv[3], limitWords) != TCL_OK) {
	return TCL_ERROR;
    }
    if (limitWords.count != 4) {
	SetStaticResult(interp, "limits must be {xchmin ychmin xchmax ychmax}");
	return TCL_ERROR;
    }
    int limits[4];
    for (int i = 0; i < 4; i++) {
	if (Tcl_GetInt(interp, limitWords.words[i], &limits[i]) != TCL_OK) {
	    return TCL_ERROR;
	}
    }

    // ... thresholds ...
    WordList thresholdWords;
    if (SplitWords(interp, argv[4], thresholdWords) != TCL_OK) {
	return TCL_ERROR;
    }
    if (thresholdWords.count < 1) {
	SetStaticResult(interp, "threshold list must contain at least one value");
	return TCL_ERROR;
    }
    const size_t levels = static_cast<size_t>(thresholdWords.count);
    std::vector<double> thresholds(levels);
    for (size_t k = 0; k < levels; k++) {
	if (Tcl_GetDouble(interp, thresholdWords.words[k], &thresholds[k])
		!= TCL_OK) {
	    SetCopiedResult(interp, std::string("invalid threshold entry: ")
		    + thresholdWords.words[k]);
	    return TCL_ERROR;
	}
    }

    // ... palette ...
    WordList paletteWords;
    if (SplitWords(interp, argv[5], paletteWords) != TCL_OK) {
	return TCL_ERROR;
    }
    if (static_cast<size_t>(paletteWords.count) != levels) {
	SetStaticResult(interp,
		"palette list must have the same number of items as threshold list");
	return TCL_ERROR;
    }
    ColourList colourList;
    colourList.colours.reserve(levels + static_cast<size_t>(argc - 5) / 2);
    std::vector<unsigned char> palette(levels * 3);
    for (size_t k = 0; k < levels; k++) {
	XColor *colourPtr = LookUpColour(interp, mainWindow,
		paletteWords.words[k], colourList);
	if (colourPtr == nullptr) {
	    return TCL_ERROR;
	}
	StoreColour(colourPtr, &palette[k * 3]);
    }

    // ... ?-background color? ..., read in pairs; the last one counts.
    bool haveBackground = false;
    unsigned char background[3] = {0, 0, 0};
    for (int i = 6; i < argc; i += 2) {
	if (std::strcmp(argv[i], "-background") != 0) {
	    SetCopiedResult(interp, std::string("unknown option: ") + argv[i]);
	    return TCL_ERROR;
	}
	if (i + 1 >= argc) {
	    SetStaticResult(interp, "value for \"-background\" missing");
	    return TCL_ERROR;
	}
	XColor *colourPtr = LookUpColour(interp, mainWindow, argv[i + 1],
		colourList);
	if (colourPtr == nullptr) {
	    return TCL_ERROR;
	}
	StoreColour(colourPtr, background);
	haveBackground = true;
    }

    /*
     * Compute into scratch first; the image is touched only once the new
     * content is complete. An empty image has nothing to paint.
     */

    const size_t pixels = SpectrumImagePixels(pw, ph);
    if (pixels == 0) {
	Tk_PhotoBlank(handle);
	Tcl_ResetResult(interp);
	return TCL_OK;
    }
    if (pw > INT_MAX / 3) {
	SetStaticResult(interp, "photo image is too wide to render");
	return TCL_ERROR;
    }
    // The renderer overwrites every byte: no need to clear it here.
    std::unique_ptr<unsigned char[]> pixelBuffer(new unsigned char[pixels * 3]);

    SpectrumImageRequest request;
    request.x = vectors[0]->valueArr;
    request.y = vectors[1]->valueArr;
    request.z = vectors[2]->valueArr;
    request.count = static_cast<size_t>(count);
    request.xchmin = limits[0];
    request.ychmin = limits[1];
    request.xchmax = limits[2];
    request.ychmax = limits[3];
    request.thresholds = thresholds.data();
    request.levels = levels;
    request.palette = palette.data();
    request.background = haveBackground ? background : nullptr;
    request.pw = pw;
    request.ph = ph;
    if (!RenderSpectrumImage(request, pixelBuffer.get())) {
	SetStaticResult(interp, "not enough memory to render the image");
	return TCL_ERROR;
    }

    /*
     * The alpha offset equals the red one: the block has no alpha, so
     * every pixel is put opaque.
     */

    Tk_PhotoImageBlock block;
    block.pixelPtr = pixelBuffer.get();
    block.width = pw;
    block.height = ph;
    block.pitch = 3 * pw;
    block.pixelSize = 3;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 0;

    Tk_PhotoBlank(handle);
    Tcl_ResetResult(interp);
    if (Tk_PhotoPutBlock(interp, handle, &block, 0, 0, pw, ph,
	    TK_PHOTO_COMPOSITE_OVERLAY) != TCL_OK) {
	if (*Tcl_GetStringResult(interp) == '\0') {
	    SetStaticResult(interp, "cannot put the pixels into the photo image");
	}
	return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Set2DImageProc --
 *
 *	Set2DImage image vectors limits thresholds palette ?-background color?
 *
 *	Renders the Wave2D {x y z} into the photo image as a false-colour map:
 *	each point inside the half-open channel window whose z reaches the
 *	first threshold paints its rectangle in the colour of its level; on a
 *	shared leading pixel the largest z wins.
 *
 * Results:
 *	TCL_OK with an empty result, or TCL_ERROR with a message after the
 *	first failing check.
 *
 * Side effects:
 *	Replaces the whole content of the image (never its size), on success
 *	only.
 *
 *----------------------------------------------------------------------
 */

extern "C" int
Set2DImageProc(ClientData, Tcl_Interp *interp, int argc, const char *argv[])
{
    try {
	return Set2DImageCall(interp, argc, argv);
    } catch (const std::bad_alloc &) {
	SetStaticResult(interp, "not enough memory to render the image");
    } catch (const std::exception &) {
	SetStaticResult(interp, "Set2DImage failed unexpectedly");
    } catch (...) {
	SetStaticResult(interp, "Set2DImage failed unexpectedly");
    }
    return TCL_ERROR;
}
