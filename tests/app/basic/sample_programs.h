#pragma once

// Applesoft programs that between them use every statement, every function,
// strings, REM, DATA (quoted items, colons, blanks) and control characters
// in the {...} notation. Written as a user would type them, blanks and all.
namespace tessan::test {

inline constexpr const char* ALL_STATEMENTS_PROGRAM = R"(10 REM  TESSAN SAMPLE: ALL STATEMENTS
20 HOME : TEXT : NORMAL
30 DIM A(10),B$(5),C%(3,3)
40 FOR I = 1 TO 10 STEP 2: A(I) = I * I: NEXT I
50 PRINT "SQUARES: ";A(1);",";A(3);TAB( 20);SPC( 2)
60 INPUT "NAME? ";N$
70 IF N$ = "" THEN 60
80 IF LEN (N$) > 8 THEN N$ = LEFT$ (N$,8)
90 PRINT "HELLO, ";N$;"!"
100 ON X GOTO 200,300
110 ON X GOSUB 400,500
120 DATA 1, 2 ,3,"A:B",HELLO WORLD
130 READ P,Q,R,S$,T$: RESTORE
140 GET K$: IF K$ < > "Y" THEN END
150 GR : COLOR= 3: PLOT 1,1: HLIN 0,39 AT 20: VLIN 0,39 AT 20
160 HGR : HCOLOR= 7: HPLOT 0,0 TO 279,159
170 HGR2 : ROT= 0: SCALE= 1: DRAW 1 AT 10,10: XDRAW 1 AT 20,20
180 SHLOAD : TRACE : NOTRACE
190 INVERSE : FLASH : NORMAL
200 POKE 768, PEEK (769) + 1: CALL 768
210 HTAB 5: VTAB 10: PR# 0: IN# 0
220 HIMEM: 38400: LOMEM: 2048
230 ONERR GOTO 900
240 RESUME
250 RECALL M: STORE M
260 SPEED= 255: WAIT 49152,128
270 LET X = SGN ( - 1) + INT (2.5) + ABS ( - 3)
280 Y = USR (0) + FRE (0) + SCRN( 1,2) + PDL (0) + POS (0)
290 Z = SQR (4) + RND (1) + LOG (2) + EXP (1) + COS (0) + SIN (0) + TAN (0) + ATN (1)
300 S$ = STR$ (12) + CHR$ (65) + RIGHT$ ("ABC",1) + MID$ ("ABCD",2,2):V = VAL ("3") + ASC ("A")
310 DEF FN F(X) = X * X + 2: PRINT FN F(3)
320 IF NOT A AND B OR C THEN PRINT "LOGIC"
330 X = 2 ^ 3 / 4 - 1: IF X > = 1 AND X < = 9 THEN POP
340 & "AMPER"
350 ? "SHORT PRINT"
360 GOSUB 1000: RETURN
370 STOP
380 CONT : LIST : CLEAR : NEW
390 DEL 1,2: RUN : LOAD : SAVE
400 PRINT CHR$ (4);"CATALOG"
410 REM ? : PRINT IN A REMARK
420 DATA "QUOTED, COMMA",   SPACED  ,:PRINT "AFTER DATA"
430 PRINT "UNCLOSED STRING
440 W = 1.5E3 + .25 - 3E-2
450 PRINT "BELL{ctrl-g}":REM {ctrl-d}CATALOG
460 FOR J=1TO3:FORK=1TO2:PRINTJ*K:NEXTK,J
470 X=PEEK(-16384):IFX<128THEN470
480 GOTO 10)";

// The same kind of program typed carelessly: lower case, no blanks, Windows
// line ends, lines out of order and one line given twice.
inline constexpr const char* UNTIDY_PROGRAM =
    "30 print\"done\":end\r\n"
    "10 for i=1to3:?i;:next\r\n"
    "20 if i>3then gosub 100\r\n"
    "100 x=peek(-16384):poke-16368,0:return\r\n"
    "20 if i>3 then gosub 100:rem second 20\r\n"
    "40 data \"a:b\",,c d:rem {ctrl-g}\r\n";

}  // namespace tessan::test
