@echo off
rem Makes the driver beside this script visible to GenICam hosts, through
rem GENICAM_CLPROTOCOL, the list of folders where hosts look for CLProtocol
rem drivers.
rem   install.cmd            for the current user
rem   install.cmd /machine   for every user of the machine (as administrator)
rem With nothing listed, the variable becomes the CLProtocol folder beside this
rem script. Hosts built on GenICam's reference CLProtocol module read only the
rem first folder listed, so when another folder comes first, both DLLs are
rem copied into its platform folders (Win32_i86, Win64_x64) and the variable
rem stays as it is: what is listed stays visible. A file of the same name that
rem this script did not put there is never replaced. What it places is
rem recorded in installed-user.txt or installed-machine.txt beside it, for
rem uninstall.cmd. Programs started afterwards see a changed variable.
setlocal EnableExtensions DisableDelayedExpansion
set "here=%~dp0"
set "folder=%~dp0CLProtocol"
set "dll=ZelvarCLProtocol.dll"
set "scope=the current user"
set "key=HKCU\Environment"
set "machine="
set "type=REG_SZ"
set "record=%~dp0installed-user.txt"
if /i "%~1"=="/machine" goto :machine
if not "%~1"=="" goto :usage
goto :read
:machine
set "scope=every user"
set "key=HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
set "machine=/M"
set "record=%~dp0installed-machine.txt"

:read
call :query current
if not defined current goto :add
rem The first folder listed, without a backslash at its end.
set "first="
for /f "tokens=1 delims=;" %%F in ("%current%") do set "first=%%F"
if not defined first goto :add
if "%first:~-1%"=="\" set "first=%first:~0,-1%"
rem A value of type REG_EXPAND_SZ names its folders with %variables%.
if /i "%type%"=="REG_EXPAND_SZ" call set "first=%first%"
if /i "%first%"=="%folder%" goto :listed
goto :place

:add
if defined current (set "value=%current%;%folder%") else (set "value=%folder%")
call :store
if errorlevel 1 goto :failed
echo install.cmd: added "%folder%" to GENICAM_CLPROTOCOL for %scope%.
echo GENICAM_CLPROTOCOL is now "%value%"
echo Programs started from now on find the driver; restart those already running.
goto :check_user

:first_missing
rem Nothing to place the DLLs into: the folder goes at the end of the list, as hosts that read
rem every folder find it there, and the user hears what the others miss.
call :listed_in current
if defined listed goto :first_missing_listed
set "value=%current%;%folder%"
call :store
if errorlevel 1 goto :failed
echo install.cmd: added "%folder%" to GENICAM_CLPROTOCOL for %scope%.
echo GENICAM_CLPROTOCOL is now "%value%"
:first_missing_note
echo install.cmd: note: the first folder listed, "%first%", does not exist. Hosts that read every folder find the driver from now on; hosts that read only the first find none there. Take that folder out of GENICAM_CLPROTOCOL, or create it, and run install.cmd again.
goto :check_user
:first_missing_listed
echo install.cmd: GENICAM_CLPROTOCOL for %scope% already lists "%folder%"; nothing changed.
echo GENICAM_CLPROTOCOL is "%current%"
goto :first_missing_note

:listed_in
rem listed is set when the folder beside this script is among the folders of the variable %1.
set "listed="
call set "list=%%%~1%%"
for %%P in ("%list:;=" "%") do (
  if /i "%%~P"=="%folder%" set "listed=1"
  if /i "%%~P"=="%folder%\" set "listed=1"
)
exit /b 0

:listed
echo install.cmd: GENICAM_CLPROTOCOL for %scope% lists "%folder%" first already; nothing changed.
echo GENICAM_CLPROTOCOL is "%current%"
goto :check_user

:place
echo install.cmd: GENICAM_CLPROTOCOL for %scope% lists "%first%" first, the one folder some hosts read.
if not exist "%first%\" goto :first_missing
rem Nothing is replaced that this script did not place: check both before copying either.
set "foreign="
call :check Win32_i86
call :check Win64_x64
if defined foreign (
  echo install.cmd: nothing changed. Remove or rename the file named above if it is not wanted, and run install.cmd again. 1>&2
  exit /b 1
)
call :copy Win32_i86
if errorlevel 1 goto :copy_failed
call :copy Win64_x64
if errorlevel 1 goto :copy_failed
echo install.cmd: placed %dll% into "%first%\Win32_i86" and "%first%\Win64_x64"; uninstall.cmd takes them away again.
echo GENICAM_CLPROTOCOL is unchanged: "%current%"
call :listed_too
echo Hosts find the driver the next time they look for drivers; restart those already running.
goto :check_user

:copy_failed
echo install.cmd: could not copy %dll% into "%first%" (a folder of every user: run it as administrator). What was placed is in "%record%"; uninstall.cmd takes it away. 1>&2
exit /b 1

:check
rem A file of that name is ours when the record names it.
set "target=%first%\%~1\%dll%"
if not exist "%target%" exit /b 0
call :recorded file "%target%"
if defined found exit /b 0
echo install.cmd: "%target%" is there already, not placed by install.cmd; it stays. 1>&2
set "foreign=1"
exit /b 0

:copy
set "platform=%first%\%~1"
if exist "%platform%\" goto :copy_file
mkdir "%platform%" >nul 2>&1
if not exist "%platform%\" exit /b 1
call :remember folder "%platform%"
:copy_file
call :recorded file "%platform%\%dll%"
if not defined found call :remember file "%platform%\%dll%"
if errorlevel 1 exit /b 1
copy /b /y "%folder%\%~1\%dll%" "%platform%\%dll%" >nul 2>&1
if errorlevel 1 exit /b 1
exit /b 0

:remember
rem One line of the record: "file PATH" or "folder PATH", written before the thing is made.
set "line=%~1 %~2"
setlocal EnableDelayedExpansion
>>"!record!" echo !line!
endlocal
if not exist "%record%" exit /b 1
exit /b 0

:recorded
rem found is set when the record has the line "%~1 %~2".
set "found="
if not exist "%record%" exit /b 0
for /f "usebackq tokens=1,*" %%A in ("%record%") do if /i "%%A"=="%~1" if /i "%%B"=="%~2" set "found=1"
exit /b 0

:listed_too
rem The folder beside this script, listed as well (by an older install.cmd), would make hosts
rem that read every folder load the driver twice.
for %%P in ("%current:;=" "%") do (
  if /i "%%~P"=="%folder%" echo install.cmd: note: GENICAM_CLPROTOCOL also lists "%folder%"; hosts that read every folder load the driver from both. uninstall.cmd takes that entry away as well.
  if /i "%%~P"=="%folder%\" echo install.cmd: note: GENICAM_CLPROTOCOL also lists "%folder%"; hosts that read every folder load the driver from both. uninstall.cmd takes that entry away as well.
)
exit /b 0

:check_user
if not defined machine exit /b 0
rem A user's own GENICAM_CLPROTOCOL hides the machine's.
set "key=HKCU\Environment"
call :query user
if defined user echo install.cmd: note: the current user's own GENICAM_CLPROTOCOL takes the place of the machine's for this user; run install.cmd without /machine as well.
exit /b 0

:failed
echo install.cmd: could not set GENICAM_CLPROTOCOL for %scope% (for every user, run it as administrator). 1>&2
exit /b 1

:usage
echo usage: install.cmd [/machine] 1>&2
exit /b 2

:query
rem Reads the variable as stored for the scope (not as this window has it).
set "%~1="
for /f "tokens=1,2,*" %%A in ('reg query "%key%" /v GENICAM_CLPROTOCOL 2^>nul') do (
  if /i "%%A"=="GENICAM_CLPROTOCOL" (set "%~1=%%C" & set "type=%%B")
)
exit /b 0

:store
rem setx stores the value and tells running programs (Explorer) about it.
rem It keeps at most 1024 characters, and wine's setx stores nothing: where
rem the stored value is not the whole of it, reg writes it directly.
rem A trailing backslash would escape the closing quote.
set "argument=%value%"
if "%value:~-1%"=="\" set "argument=%value%\"
setx GENICAM_CLPROTOCOL "%argument%" %machine% >nul 2>&1
call :query stored
if "%stored%"=="%value%" exit /b 0
reg add "%key%" /v GENICAM_CLPROTOCOL /t %type% /d "%argument%" /f >nul 2>&1
if errorlevel 1 exit /b 1
call :query stored
if "%stored%"=="%value%" exit /b 0
exit /b 1
