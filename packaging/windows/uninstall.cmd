@echo off
rem Undoes what install.cmd did: takes away the DLLs it placed into the first
rem folder of GENICAM_CLPROTOCOL (as installed-user.txt or
rem installed-machine.txt beside it records them: a file changed since, or
rem never placed, stays) and the folders it made for them when empty, and
rem removes the CLProtocol folder beside this script from GENICAM_CLPROTOCOL,
rem leaving every other folder listed there as it is.
rem   uninstall.cmd            for the current user
rem   uninstall.cmd /machine   for every user of the machine (as administrator)
setlocal EnableExtensions DisableDelayedExpansion
set "folder=%~dp0CLProtocol"
set "dll=ZelvarCLProtocol.dll"
set "scope=the current user"
set "key=HKCU\Environment"
set "machine="
set "type=REG_SZ"
set "record=%~dp0installed-user.txt"
if /i "%~1"=="/machine" goto :machine
if not "%~1"=="" goto :usage
goto :placed
:machine
set "scope=every user"
set "key=HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
set "machine=/M"
set "record=%~dp0installed-machine.txt"

:placed
set "changed="
set "kept="
if not exist "%record%" goto :read
rem The files first, then the folders made for them (removed only when empty).
for /f "usebackq tokens=1,*" %%A in ("%record%") do if /i "%%A"=="file" call :remove_file "%%B"
for /f "usebackq tokens=1,*" %%A in ("%record%") do if /i "%%A"=="folder" call :remove_folder "%%B"
if defined kept goto :read
del "%record%" >nul 2>&1

:read
call :query current
if not defined current goto :absent
set "value="
set "started="
set "removed="
for %%P in ("%current:;=" "%") do call :keep "%%~P"
if not defined removed goto :absent
if not defined value goto :delete
call :store
if errorlevel 1 goto :failed
echo uninstall.cmd: removed "%folder%" from GENICAM_CLPROTOCOL for %scope%.
echo GENICAM_CLPROTOCOL is now "%value%"
goto :done

:delete
reg delete "%key%" /v GENICAM_CLPROTOCOL /f >nul 2>&1
if errorlevel 1 goto :failed
echo uninstall.cmd: removed "%folder%" from GENICAM_CLPROTOCOL for %scope%, which listed nothing else: the variable is gone.
goto :done

:absent
if defined changed goto :done
echo uninstall.cmd: GENICAM_CLPROTOCOL for %scope% does not list "%folder%"; nothing changed.

:done
if defined kept (
  echo uninstall.cmd: what stays is named above; "%record%" still lists it. 1>&2
  exit /b 1
)
exit /b 0

:remove_file
rem Only the file install.cmd copied: the DLL of its platform folder here, the same size, time and bytes.
if not exist "%~1" exit /b 0
for %%D in ("%~dp1.") do set "source=%folder%\%%~nxD\%dll%"
set "same="
for %%F in ("%~1") do for %%S in ("%source%") do if "%%~zF %%~tF"=="%%~zS %%~tS" set "same=1"
if not defined same goto :changed_file
fc /b "%~1" "%source%" >nul 2>&1
if errorlevel 1 goto :changed_file
del /f "%~1" >nul 2>&1
if exist "%~1" (
  echo uninstall.cmd: could not remove "%~1" ^(for every user, run it as administrator^). 1>&2
  set "kept=1"
  exit /b 0
)
echo uninstall.cmd: removed "%~1".
set "changed=1"
exit /b 0
:changed_file
echo uninstall.cmd: "%~1" is not the file install.cmd placed ^(it changed since^); it stays. 1>&2
set "kept=1"
exit /b 0

:remove_folder
if not exist "%~1\" exit /b 0
rd "%~1" >nul 2>&1
if exist "%~1\" exit /b 0
echo uninstall.cmd: removed the folder "%~1", which install.cmd made.
set "changed=1"
exit /b 0

:keep
if /i "%~1"=="%folder%" (set "removed=1" & exit /b 0)
if /i "%~1"=="%folder%\" (set "removed=1" & exit /b 0)
if defined started (set "value=%value%;%~1") else (set "value=%~1")
set "started=1"
exit /b 0

:failed
echo uninstall.cmd: could not change GENICAM_CLPROTOCOL for %scope% (for every user, run it as administrator). 1>&2
exit /b 1

:usage
echo usage: uninstall.cmd [/machine] 1>&2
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
