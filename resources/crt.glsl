// The CRT picture model. The program compiles this source once per stage with
// "#version 330 core" and the stage's define in front of it, and calls one of
// the entry points crtVertex, crtFragment, edgeFragment or burnInFragment from
// main. All coordinates are top-down: row 0 of every texture is the top row.
//
// CRT_FEATURES, when defined, names the effects the parameters switch on (the
// bits below); the code of the others is folded away, which matters on a
// software rasteriser. Every effect still reads its own strength.

layout(std140) uniform CrtUniforms {
  float outputWidth;
  float outputHeight;
  float sourceWidth;
  float sourceHeight;
  float time;
  float curvature;
  float scanlines;
  float fixedA;        // beam width of a dark line, in line heights
  float beamBloom;
  float sharpness;
  float shadowMask;
  float scale;
  int maskType;
  float phosphorGlow;
  float fixedB;        // reach of the phosphor glow
  float brightness;
  float contrast;
  float saturation;
  float vignette;
  float flicker;
  float rgbOffset;
  float staticNoise;
  float jitter;
  float horizontalSync;
  float glowingLine;
  float ambientLight;
  float burnIn;
  float overscan;
  float colorBleed;
  int monochromeMode;
  float frameEdge;     // softness and rounding of the tube's edge
  float fixedC;        // extra rounding of the tube's corners
  float beamY;
  float beamX;
  float screenInset;
  float edgeAmount;    // strength of the picture's reflection on the bezel
  float bezelRed;
  float bezelGreen;
  float bezelBlue;
  float burnInDecay;
  float persistenceStep;
  float reserved0;
  float reserved1;
  float reserved2;
};

#ifdef CRT_VERTEX_STAGE

// A full-screen quad as a four-vertex strip with no vertex buffer.
void crtVertex() {
  vec2 corner = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}

#else

uniform sampler2D sourceTexture;
uniform sampler2D persistenceTexture;
out vec4 fragColour;

#ifndef CRT_FEATURES
#define CRT_FEATURES 0x1FFFF
#endif
const int GEOMETRY = 0x1;       // curvature, frame edge, overscan, bezel
const int SCANLINES = 0x2;
const int MASK = 0x4;
const int GLOW = 0x8;
const int BURN_IN = 0x10;
const int RGB_SPLIT = 0x20;
const int BLEED = 0x40;
const int SHARPEN = 0x80;       // edge sharpness under bilinear filtering
const int DISTURB = 0x100;      // jitter and horizontal sync
const int INTERFERENCE = 0x200; // flicker and static
const int GLOWING_LINE = 0x400;
const int AMBIENT = 0x800;
const int VIGNETTE = 0x1000;
const int MONOCHROME = 0x2000;
const int ADJUST = 0x4000;      // brightness, contrast, saturation
const int BEAM = 0x8000;
const int BEZEL = 0x10000;
bool has(int feature) { return (CRT_FEATURES & feature) != 0; }

const float PI = 3.14159265;
// Every model doubles its lines: two frame rows per scan line.
const float ROWS_PER_LINE = 2.0;

vec2 outputSize() { return vec2(outputWidth, outputHeight); }
vec2 sourceSize() { return vec2(sourceWidth, sourceHeight); }
vec3 bezelColour() { return vec3(bezelRed, bezelGreen, bezelBlue); }

float hash12(vec2 p) {
  vec3 p3 = fract(vec3(p.xyx) * 0.1031);
  p3 += dot(p3, p3.yzx + 33.33);
  return fract((p3.x + p3.y) * p3.z);
}

float luminance(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

// ---- Geometry -------------------------------------------------------------
// The output is the bezel around the glass; behind the glass sits the tube,
// bulged by the curvature, with rounded corners; the picture fills the tube
// less the overscan border.

struct Tube {
  vec2 centred;    // tube coordinates, -1 to 1 across the tube
  float outside;   // distance outside the tube's edge in pixels (negative inside)
  vec2 halfSize;   // half the glass in pixels
};

float bezelPixels() { return screenInset * 0.07 * min(outputWidth, outputHeight); }

Tube tubeAt(vec2 pixel) {
  Tube t;
  if (!has(GEOMETRY)) {
    t.halfSize = outputSize() * 0.5;
    t.centred = pixel / outputSize() * 2.0 - 1.0;
    t.outside = -1.0;
    return t;
  }
  float bezel = bezelPixels();
  vec2 glass = max(outputSize() - 2.0 * bezel, vec2(1.0));
  t.halfSize = glass * 0.5;
  vec2 c = (pixel - vec2(bezel)) / glass * 2.0 - 1.0;
  c *= 1.0 + curvature * 0.16 * (c.yx * c.yx);
  t.centred = c;
  float radius = (curvature * 0.07 + frameEdge * 1.5 + fixedC) * min(t.halfSize.x, t.halfSize.y);
  vec2 d = abs(c) * t.halfSize - (t.halfSize - vec2(radius));
  t.outside = length(max(d, 0.0)) + min(max(d.x, d.y), 0.0) - radius;
  return t;
}

vec2 pictureUv(vec2 centred) {
  float zoom = has(GEOMETRY) ? 1.0 + overscan * 0.2 : 1.0;
  return centred * zoom * 0.5 + 0.5;
}

bool inPicture(vec2 uv) { return all(greaterThanEqual(uv, vec2(0.0))) && all(lessThan(uv, vec2(1.0))); }

// ---- Sampling the source ----------------------------------------------------

// One source colour at a position in source pixels. Under bilinear filtering
// the sharpness hardens the seam between two magnified dots.
vec3 fetch(vec2 texel) {
  if (has(SHARPEN)) {
    vec2 base = floor(texel - 0.5) + 0.5;
    vec2 f = texel - base;
    f = clamp((f - 0.5) / max(1.0 - sharpness, 0.001) + 0.5, 0.0, 1.0);
    texel = base + f;
  }
  return texture(sourceTexture, texel / sourceSize()).rgb;
}

// The three guns slightly out of convergence.
vec3 fetchConverged(vec2 texel) {
  if (!has(RGB_SPLIT)) return fetch(texel);
  vec2 shift = vec2(rgbOffset * 1.5, 0.0);
  return vec3(fetch(texel + shift).r, fetch(texel).g, fetch(texel - shift).b);
}

// One beam's colour, with colour bled from the lines above and below.
vec3 fetchBeam(vec2 texel) {
  vec3 c = fetchConverged(texel);
  if (has(BLEED)) {
    vec3 around = 0.5 * (fetch(texel + vec2(0.0, ROWS_PER_LINE)) + fetch(texel - vec2(0.0, ROWS_PER_LINE)));
    c = mix(c, around, colorBleed * 0.5);
  }
  return c;
}

// Horizontal disturbances of the deflection.
vec2 disturbed(vec2 texel) {
  if (!has(DISTURB)) return texel;
  float line = floor(texel.y / ROWS_PER_LINE);
  texel.x += jitter * 1.5 * (hash12(vec2(line, floor(time * 60.0))) - 0.5);
  float y = texel.y / sourceHeight;
  float envelope = 0.5 + 0.5 * sin(time * 0.9);
  texel.x += horizontalSync * 8.0 * envelope * sin(y * PI * 6.0 + time * 3.0) * exp(-4.0 * fract(y - time * 0.25));
  return texel;
}

// The beams of the two nearest scan lines: each beam is a spot whose height
// grows with its brightness; the gaps between the lines stay dark.
// `own` receives the colour of the line the position lies on. Colour bleeds
// between the two beams.
vec3 scanlined(vec2 texel, out vec3 own) {
  float lineY = texel.y / ROWS_PER_LINE;
  float line = floor(lineY);
  // The beam sits on the first row of its line; past the line's middle the
  // next line's beam is the nearer neighbour, before it the previous one's.
  float neighbour = lineY - line < 0.25 ? line - 1.0 : line + 1.0;
  vec3 beams[2];
  float lines[2] = float[2](line, neighbour);
  for (int k = 0; k < 2; ++k) {
    float l = lines[k];
    bool onScreen = l >= 0.0 && l * ROWS_PER_LINE < sourceHeight;
    beams[k] = onScreen ? fetchConverged(vec2(texel.x, l * ROWS_PER_LINE + 0.5)) : vec3(0.0);
  }
  if (has(BLEED)) {
    vec3 first = beams[0];
    beams[0] = mix(beams[0], beams[1], colorBleed * 0.25);
    beams[1] = mix(beams[1], first, colorBleed * 0.25);
  }
  own = beams[0];
  vec3 sum = vec3(0.0);
  for (int k = 0; k < 2; ++k) {
    float sigma = fixedA * (0.55 + 0.75 * beamBloom * luminance(beams[k]));
    float d = (lineY - (lines[k] + 0.25)) / max(sigma, 0.02);
    sum += beams[k] * exp(-0.5 * d * d);
  }
  return sum * 1.3;
}

// Light scattered in the glass around bright dots.
vec3 glowAround(vec2 texel) {
  float reach = 1.0 + fixedB * 5.0;
  vec2 inv = 1.0 / sourceSize();
  vec3 sum = texture(sourceTexture, (texel + vec2(reach, reach * 0.5)) * inv).rgb +
             texture(sourceTexture, (texel + vec2(-reach, -reach * 0.5)) * inv).rgb +
             texture(sourceTexture, (texel + vec2(-reach * 0.5, reach)) * inv).rgb +
             texture(sourceTexture, (texel + vec2(reach * 0.5, -reach)) * inv).rgb;
  sum *= 0.25;
  return sum * sum;
}

// ---- The picture -----------------------------------------------------------

vec3 phosphorTint(int mode) {
  if (mode == 1) return vec3(0.20, 1.00, 0.35);
  if (mode == 2) return vec3(1.00, 0.69, 0.10);
  return vec3(0.93, 0.96, 1.00);
}

vec3 maskAt(vec2 pixel) {
  // Counted in whole pixels: a phase worked out as a fraction rounds either
  // way at a colour's edge, and the mask drifts into bands across the picture.
  ivec2 p = ivec2(floor(pixel / max(scale, 1.0)));
  int colour;
  if (maskType == 0) {
    colour = p.x % 3;                            // vertical stripes
  } else {
    colour = ((p.x + (p.y % 2) * 3) % 6) / 2;    // staggered dot triads
  }
  vec3 stripe = colour == 0 ? vec3(1.0, 0.0, 0.0) : colour == 1 ? vec3(0.0, 1.0, 0.0) : vec3(0.0, 0.0, 1.0);
  vec3 weight = mix(vec3(0.3), vec3(1.4), stripe);
  return mix(vec3(1.0), weight, shadowMask);
}

vec3 pictureColour(vec2 uv, vec2 pixel) {
  vec2 texel = disturbed(uv * sourceSize());
  vec3 c;
  if (has(SCANLINES)) {
    vec3 own;
    c = mix(vec3(0.0), scanlined(texel, own), scanlines);
    c += own * (1.0 - scanlines);
  } else {
    c = fetchBeam(texel);
  }
  if (has(GLOW)) c += glowAround(texel) * phosphorGlow * 0.7;
  if (has(BURN_IN)) c = max(c, texture(persistenceTexture, uv).rgb * burnIn * 0.85);
  if (has(MONOCHROME) && monochromeMode != 0) c = luminance(c) * phosphorTint(monochromeMode);
  if (has(ADJUST)) {
    c = mix(vec3(luminance(c)), c, saturation);
    c = (c - 0.5) * contrast + 0.5;
    c *= brightness;
  }
  if (has(MASK)) c *= maskAt(pixel);
  if (has(VIGNETTE)) {
    vec2 v = clamp(uv, 0.0, 1.0);
    float edge = 16.0 * v.x * v.y * (1.0 - v.x) * (1.0 - v.y);
    c *= mix(1.0, pow(edge, 0.3), vignette);
  }
  if (has(GLOWING_LINE)) {
    float band = fract(time * 0.12) * 1.4 - 0.2;
    float d = (uv.y - band) * 14.0;
    c += glowingLine * 0.12 * exp(-d * d);
  }
  if (has(BEAM) && beamY >= 0.0) {
    float lineHeight = ROWS_PER_LINE / sourceHeight;
    if (abs(uv.y - beamY) < lineHeight * 0.5) c = mix(c, vec3(1.0, 0.25, 0.2), 0.4);
    if (beamX >= 0.0) {
      vec2 d = (uv - vec2(beamX, beamY)) * sourceSize();
      if (dot(d, d) < 9.0) c = vec3(1.0, 0.9, 0.3);
    }
  }
  return c;
}

// Light on the glass, interference and flicker act on the whole tube.
vec3 onTheGlass(vec3 c, vec2 centred, vec2 pixel) {
  if (has(INTERFERENCE)) {
    c *= 1.0 - flicker * 0.15 * hash12(vec2(floor(time * 60.0), 1.7));
    c += (hash12(pixel + fract(time * 7.13) * vec2(113.1, 71.7)) - 0.5) * staticNoise * 0.35;
  }
  if (has(AMBIENT)) c += ambientLight * 0.06 * (1.0 - 0.4 * dot(centred, centred)) * vec3(0.92, 0.95, 1.0);
  return c;
}

vec3 bezelAt(Tube t) {
  float bevel = max(bezelPixels() * 0.22, 1.0);
  float shade = mix(0.45, 1.0, smoothstep(0.0, bevel, t.outside));
  return bezelColour() * shade * (1.0 + ambientLight * 0.25);
}

void crtFragment() {
  vec2 pixel = gl_FragCoord.xy;
  Tube t = tubeAt(pixel);
  vec3 c = vec3(0.0);
  float inside = 1.0;
  if (has(GEOMETRY)) {
    float softness = frameEdge * 0.25 * min(t.halfSize.x, t.halfSize.y);
    inside = softness > 0.0 ? 1.0 - smoothstep(-softness, 0.0, t.outside) : (t.outside <= 0.0 ? 1.0 : 0.0);
  }
  if (inside > 0.0) {
    vec2 uv = pictureUv(t.centred);
    if (!has(GEOMETRY) || inPicture(uv)) c = pictureColour(uv, pixel);
    c = onTheGlass(c, t.centred, pixel) * inside;
  }
  if (has(BEZEL) && inside < 1.0) c = mix(bezelAt(t), c, inside);
  fragColour = vec4(clamp(c, 0.0, 1.0), 1.0);
}

// The bright picture reflected in the bevel of the bezel, drawn over the main
// pass with blending; transparent everywhere else.
void edgeFragment() {
  if (!has(BEZEL)) {
    fragColour = vec4(0.0);
    return;
  }
  vec2 pixel = gl_FragCoord.xy;
  Tube t = tubeAt(pixel);
  if (t.outside <= 0.0) {
    fragColour = vec4(0.0);
    return;
  }
  vec2 mirrored = sign(t.centred) * min(abs(t.centred), 2.0 - abs(t.centred));
  vec2 uv = pictureUv(mirrored);
  vec3 c = vec3(0.0);
  if (inPicture(uv)) {
    vec2 texel = uv * sourceSize();
    c = 0.25 * (fetch(texel + vec2(2.0, 2.0)) + fetch(texel + vec2(-2.0, 2.0)) + fetch(texel + vec2(2.0, -2.0)) +
                fetch(texel + vec2(-2.0, -2.0)));
  }
  float reach = max(bezelPixels() * 0.3, 1.0);
  float alpha = edgeAmount * exp(-t.outside / reach) * luminance(c);
  fragColour = vec4(c, clamp(alpha, 0.0, 1.0));
}

// Persistence: the brightest of the new frame and the decayed memory.
void burnInFragment() {
  vec2 uv = gl_FragCoord.xy / sourceSize();
  vec3 now = texture(sourceTexture, uv).rgb;
  vec3 before = texture(persistenceTexture, uv).rgb;
  float keep = pow(clamp(burnInDecay, 0.0, 1.0), persistenceStep * 15.0);
  fragColour = vec4(max(now, before * keep), 1.0);
}

#endif
